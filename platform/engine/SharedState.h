// State that the library's threads share for the life of the process.
#pragma once

#include <pthread.h>

namespace brelvo {

// The one State of the process, made on first use and never destroyed, as threads may still use it
// while the process exits. Its `lock` is held across a fork(), so a child forked while another thread
// held it does not inherit it held; ForgetInChild, when given, then clears what the child must not
// keep of its parent's.
template <typename State, void (*ForgetInChild)(State&) = nullptr>
State& SharedState()
{
    static State* const state = [] {
        auto* created = new State;
        pthread_atfork([] { SharedState<State, ForgetInChild>().lock.lock(); },
                       [] { SharedState<State, ForgetInChild>().lock.unlock(); },
                       [] {
                           State& inChild = SharedState<State, ForgetInChild>();
                           if constexpr (ForgetInChild != nullptr)
                               ForgetInChild(inChild);
                           inChild.lock.unlock();
                       });
        return created;
    }();
    return *state;
}

}  // namespace brelvo
