// The library's one thread of its own for the life of the process. Vetters are started there: the
// parent-death signal a vetter asks for comes when the thread that started it ends, so started there
// it comes only when the process ends, however it ends, and never because some thread of the
// caller's did while another still uses the vetter. The thread also waits on descriptors for work
// handed to it (a vetter giving its memory back, one ending) and runs what follows there.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

namespace brelvo::keeper {

using Clock = std::chrono::steady_clock;

// Runs the work on the thread and returns once it ran; false where the thread could not be started.
bool Run(const std::function<void()>& work);

// Runs the work on the thread later; false where the thread could not be started.
bool Post(std::function<void()> work);

// Runs `then` on the thread once the descriptor is readable, has hung up or is closed (true), or once
// the deadline has passed (false, told within a second); where the thread could not be started, or
// the descriptor cannot be waited on, here and now (false). `then` must not block: every other
// descriptor waits for it. Answers what StopWatching takes, 0 where `then` ran here.
std::uint64_t WhenReadable(int descriptor, Clock::time_point deadline, std::function<void(bool readable)> then);

// The wait is over, and `then` does not run, unless it runs already.
void StopWatching(std::uint64_t watch);

}  // namespace brelvo::keeper
