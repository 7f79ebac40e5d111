#include "KeeperThread.h"

#include "SharedState.h"

#include <pthread.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <new>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace brelvo::keeper {
namespace {

// A timed wait is looked at this often; the deadlines handed to the thread are seconds away.
constexpr std::chrono::seconds kLooksAtDeadlines{1};

struct Job {
    const std::function<void()>* work;
    bool done = false;
};

struct Watch {
    std::uint64_t id;
    int descriptor;
    Clock::time_point deadline;
    std::function<void(bool)> then;
};

struct Keeper {
    std::mutex lock;
    std::condition_variable ran;
    std::vector<Job*> jobs;
    std::vector<std::function<void()>> posted;
    std::vector<Watch> watches;
    std::uint64_t nextWatch = 0;
    // The descriptors watched are in an epoll set, added to and taken from by any thread without
    // waking the keeper; jobs are announced on an eventfd in it (as watch 0).
    int epoll = -1;
    int wake = -1;
    bool runs = false;
    bool sleepsTimed = false;  // its wait ends by itself within kLooksAtDeadlines
    std::thread::id thread{};
};

// A forked child has none of its parent's threads: its thread is started anew on need, and nothing
// handed to the parent's is the child's. The condition variable may still count waiters of the
// parent's, so it is made anew (never destroyed).
void ForgetInChild(Keeper& keeper)
{
    keeper.jobs.clear();
    keeper.posted.clear();
    keeper.watches.clear();
    for (int* descriptor : {&keeper.epoll, &keeper.wake}) {
        if (*descriptor >= 0)
            close(*descriptor);
        *descriptor = -1;
    }
    keeper.runs = false;
    keeper.sleepsTimed = false;
    keeper.thread = {};
    new (&keeper.ran) std::condition_variable;
}

Keeper& TheKeeper() { return SharedState<Keeper, ForgetInChild>(); }

void Wake(const Keeper& keeper)
{
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = write(keeper.wake, &one, sizeof(one));
}

// Taken out of the list, and out of the epoll set.
std::optional<Watch> TakeWatch(Keeper& keeper, std::uint64_t id)
{
    const auto found = std::find_if(keeper.watches.begin(), keeper.watches.end(),
                                    [id](const Watch& watch) { return watch.id == id; });
    if (found == keeper.watches.end())
        return std::nullopt;
    Watch watch = std::move(*found);
    keeper.watches.erase(found);
    epoll_ctl(keeper.epoll, EPOLL_CTL_DEL, watch.descriptor, nullptr);
    return watch;
}

int WaitMilliseconds(Keeper& keeper)
{
    Clock::time_point soonest = Clock::time_point::max();
    for (const Watch& watch : keeper.watches)
        soonest = std::min(soonest, watch.deadline);
    keeper.sleepsTimed = soonest != Clock::time_point::max();
    if (!keeper.sleepsTimed)
        return -1;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(soonest - Clock::now());
    return static_cast<int>(std::clamp<std::chrono::milliseconds>(left, std::chrono::milliseconds(0), kLooksAtDeadlines)
                                .count());
}

void Keep()
{
    Keeper& keeper = TheKeeper();
    std::vector<std::pair<std::function<void(bool)>, bool>> due;  // what follows, and whether readable
    epoll_event events[32];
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
        while (!keeper.posted.empty()) {
            std::function<void()> work = std::move(keeper.posted.front());
            keeper.posted.erase(keeper.posted.begin());
            hold.unlock();
            work();
            hold.lock();
        }
        const int timeout = WaitMilliseconds(keeper);
        const int epoll = keeper.epoll;
        hold.unlock();
        const int ready = epoll_wait(epoll, events, std::size(events), timeout);
        hold.lock();
        for (int i = 0; i < ready; ++i) {
            if (events[i].data.u64 == 0) {
                std::uint64_t count = 0;
                [[maybe_unused]] const ssize_t read = ::read(keeper.wake, &count, sizeof(count));
            } else if (std::optional<Watch> watch = TakeWatch(keeper, events[i].data.u64)) {
                due.emplace_back(std::move(watch->then), true);
            }
        }
        const Clock::time_point now = Clock::now();
        for (std::size_t i = keeper.watches.size(); i-- > 0;) {
            if (keeper.watches[i].deadline <= now)
                due.emplace_back(std::move(TakeWatch(keeper, keeper.watches[i].id)->then), false);
        }
        hold.unlock();
        for (auto& [then, readable] : due)
            then(readable);
        due.clear();
        hold.lock();
    }
}

// With every signal blocked, so that none meant for the host is handled on it.
bool StartThread(Keeper& keeper)
{
    if (keeper.runs)
        return true;
    if (keeper.epoll < 0)
        keeper.epoll = epoll_create1(EPOLL_CLOEXEC);
    if (keeper.wake < 0 && keeper.epoll >= 0) {
        keeper.wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        epoll_event announced{EPOLLIN, {.u64 = 0}};
        if (keeper.wake >= 0 && epoll_ctl(keeper.epoll, EPOLL_CTL_ADD, keeper.wake, &announced) != 0) {
            close(keeper.wake);
            keeper.wake = -1;
        }
    }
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

bool Post(std::function<void()> work)
{
    Keeper& keeper = TheKeeper();
    std::lock_guard hold(keeper.lock);
    if (!StartThread(keeper))
        return false;
    keeper.posted.push_back(std::move(work));
    Wake(keeper);
    return true;
}

std::uint64_t WhenReadable(int descriptor, Clock::time_point deadline, std::function<void(bool readable)> then)
{
    Keeper& keeper = TheKeeper();
    {
        std::lock_guard hold(keeper.lock);
        if (StartThread(keeper)) {
            const std::uint64_t id = ++keeper.nextWatch;
            epoll_event readable{EPOLLIN | EPOLLONESHOT, {.u64 = id}};
            if (epoll_ctl(keeper.epoll, EPOLL_CTL_ADD, descriptor, &readable) == 0) {
                keeper.watches.push_back(Watch{id, descriptor, deadline, std::move(then)});
                // One waiting for good would not look at the deadline.
                if (deadline != Clock::time_point::max() && !keeper.sleepsTimed)
                    Wake(keeper);
                return id;
            }
        }
    }
    then(false);
    return 0;
}

void StopWatching(std::uint64_t watch)
{
    if (watch == 0)
        return;
    Keeper& keeper = TheKeeper();
    std::lock_guard hold(keeper.lock);
    TakeWatch(keeper, watch);
}

}  // namespace brelvo::keeper
