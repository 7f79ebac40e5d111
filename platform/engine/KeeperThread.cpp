#include "KeeperThread.h"

#include "SharedState.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <new>
#include <thread>
#include <utility>
#include <vector>

namespace brelvo::keeper {
namespace {

struct Job {
    const std::function<void()>* work;
    bool done = false;
};

struct Watch {
    int descriptor;
    Clock::time_point deadline;
    std::function<void(bool)> then;
};

struct Keeper {
    std::mutex lock;
    std::condition_variable ran;
    std::vector<Job*> jobs;
    std::vector<Watch> watches;
    int wake = -1;  // an eventfd that anything handed to the thread is announced on
    bool runs = false;
    std::thread::id thread{};
};

// A forked child has none of its parent's threads: its thread is started anew on need, and nothing
// handed to the parent's is the child's. The condition variable may still count waiters of the
// parent's, so it is made anew (never destroyed).
void ForgetInChild(Keeper& keeper)
{
    keeper.jobs.clear();
    keeper.watches.clear();
    if (keeper.wake >= 0)
        close(keeper.wake);
    keeper.wake = -1;
    keeper.runs = false;
    keeper.thread = {};
    new (&keeper.ran) std::condition_variable;
}

Keeper& TheKeeper() { return SharedState<Keeper, ForgetInChild>(); }

void Wake(const Keeper& keeper)
{
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = write(keeper.wake, &one, sizeof(one));
}

int MillisecondsUntil(Clock::time_point deadline)
{
    if (deadline == Clock::time_point::max())
        return -1;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::clamp<decltype(left)>(left, 0, INT_MAX));
}

void Keep()
{
    Keeper& keeper = TheKeeper();
    std::vector<pollfd> polled;
    std::vector<std::pair<std::function<void(bool)>, bool>> due;  // what follows, and whether readable
    std::unique_lock hold(keeper.lock);
    for (;;) {
        while (!keeper.jobs.empty()) {
            Job* job = keeper.jobs.front();
            keeper.jobs.erase(keeper.jobs.begin());
            hold.unlock();
            (*job->work)();
            hold.lock();
            job->done = true;
            keeper.ran.notify_all();
        }
        // Only this thread removes watches, and others only add them: the first ones polled are still
        // the first ones once it looks again.
        polled.assign(1, pollfd{keeper.wake, POLLIN, 0});
        Clock::time_point soonest = Clock::time_point::max();
        for (const Watch& watch : keeper.watches) {
            polled.push_back(pollfd{watch.descriptor, POLLIN, 0});
            soonest = std::min(soonest, watch.deadline);
        }
        hold.unlock();
        const int ready = poll(polled.data(), polled.size(), MillisecondsUntil(soonest));
        if (polled[0].revents) {
            std::uint64_t count = 0;
            [[maybe_unused]] const ssize_t read = ::read(keeper.wake, &count, sizeof(count));
        }
        hold.lock();
        const Clock::time_point now = Clock::now();
        std::vector<bool> readable(keeper.watches.size(), false);
        for (std::size_t i = 1; ready > 0 && i < polled.size(); ++i)
            readable[i - 1] = polled[i].revents != 0;
        for (std::size_t i = keeper.watches.size(); i-- > 0;) {
            if (!readable[i] && keeper.watches[i].deadline > now)
                continue;
            due.emplace_back(std::move(keeper.watches[i].then), readable[i]);
            keeper.watches.erase(keeper.watches.begin() + static_cast<std::ptrdiff_t>(i));
        }
        hold.unlock();
        for (auto& [then, wasReadable] : due)
            then(wasReadable);
        due.clear();
        hold.lock();
    }
}

// With every signal blocked, so that none meant for the host is handled on it.
bool StartThread(Keeper& keeper)
{
    if (keeper.runs)
        return true;
    if (keeper.wake < 0)
        keeper.wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (keeper.wake < 0)
        return false;
    sigset_t all, previous;
    sigfillset(&all);
    if (pthread_sigmask(SIG_SETMASK, &all, &previous) != 0)
        return false;
    try {
        std::thread thread(Keep);
        keeper.thread = thread.get_id();
        thread.detach();
        keeper.runs = true;
    } catch (...) {
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return keeper.runs;
}

}  // namespace

bool Run(const std::function<void()>& work)
{
    Keeper& keeper = TheKeeper();
    std::unique_lock hold(keeper.lock);
    if (keeper.runs && keeper.thread == std::this_thread::get_id()) {
        hold.unlock();
        work();
        return true;
    }
    if (!StartThread(keeper))
        return false;
    Job job{&work};
    keeper.jobs.push_back(&job);
    Wake(keeper);
    keeper.ran.wait(hold, [&job] { return job.done; });
    return true;
}

void WhenReadable(int descriptor, Clock::time_point deadline, std::function<void(bool readable)> then)
{
    Keeper& keeper = TheKeeper();
    {
        std::lock_guard hold(keeper.lock);
        if (StartThread(keeper)) {
            keeper.watches.push_back(Watch{descriptor, deadline, std::move(then)});
            Wake(keeper);
            return;
        }
    }
    then(false);
}

}  // namespace brelvo::keeper
