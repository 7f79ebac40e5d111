#include "ProcessMemory.h"

#include "SharedState.h"

#include <fcntl.h>
#include <malloc.h>
#include <pthread.h>
#include <signal.h>
#include <sys/single_threaded.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <new>
#include <thread>

namespace brelvo {
namespace {

// A document's objects are many small blocks freed all over the heap, which the allocator keeps for
// the process: an idle program would stay as large as its largest document made it. Trimming walks
// the whole heap and makes the allocations that follow fault their pages in anew, so it waits until
// this much freed memory has gathered.
constexpr std::int64_t kWorthReturning = std::int64_t{32} << 20;
// Even telling how much is held costs system calls and a walk of the allocator's free lists: not at
// the end of every small document, of which many end in a moment.
constexpr std::chrono::milliseconds kLooksApart{100};
// Freeing a document's objects takes about a millisecond a megabyte; a small document's release takes
// a few microseconds.
constexpr std::chrono::milliseconds kFreedMuch{1};

using Clock = std::chrono::steady_clock;

struct Looks {
    std::mutex lock;
    std::condition_variable owed;  // the one thread that makes deferred looks waits on it
    Clock::time_point lastLooked{};
    bool looking = false;
    bool deferred = false;  // a release came too soon after a look: one more look is owed it
    bool deferringThreadRuns = false;
    std::int64_t heldAfterReturning = 0;  // read and written only by whoever is looking
};

// A forked child has none of its parent's threads: whatever look was under way there is not, the
// thread that owed looks is started anew on need, and its condition variable may still count that
// thread as waiting, so it is made anew (never destroyed: that would wait for the thread).
void ForgetThreads(Looks& looks)
{
    looks.looking = false;
    looks.deferringThreadRuns = false;
    new (&looks.owed) std::condition_variable;
}

Looks& State() { return SharedState<Looks, ForgetThreads>(); }

int g_statm = -1;  // kept open by a process that may open no file later

// Field `index` of a statm text (0: size, 1: resident), in bytes; 0 for no text.
std::uint64_t StatmField(char* text, ssize_t length, int index)
{
    if (length <= 0)
        return 0;
    text[length] = '\0';
    char* field = text;
    for (int skipped = 0; skipped < index; ++skipped)
        std::strtoull(field, &field, 10);
    const long pageSize = sysconf(_SC_PAGESIZE);
    return std::strtoull(field, nullptr, 10) * static_cast<std::uint64_t>(pageSize > 0 ? pageSize : 4096);
}

std::uint64_t ReadStatm(const char* path, int index)
{
    char text[128] = {};
    const int statm = open(path, O_RDONLY | O_CLOEXEC);
    if (statm < 0)
        return 0;
    const ssize_t length = read(statm, text, sizeof(text) - 1);
    close(statm);
    return StatmField(text, length, index);
}

std::uint64_t StatmBytes(int index)
{
    if (g_statm < 0)
        return ReadStatm("/proc/self/statm", index);
    char text[128] = {};
    return StatmField(text, pread(g_statm, text, sizeof(text) - 1, 0), index);
}

// Resident memory beyond what the heap has in use: mostly freed blocks the allocator still holds,
// whatever documents other instances hold meanwhile.
std::int64_t HeldBeyondUse()
{
    const struct mallinfo2 heap = mallinfo2();
    return static_cast<std::int64_t>(StatmBytes(1)) - static_cast<std::int64_t>(heap.uordblks + heap.hblkhd);
}

// Under AddressSanitizer the heap is the sanitizer's, which keeps freed blocks on purpose to catch
// their use; glibc's own heap, which malloc_trim walks, holds none of them.
#ifdef __SANITIZE_ADDRESS__
constexpr bool kHeapIsGlibcs = false;
#else
constexpr bool kHeapIsGlibcs = true;
#endif

void Look(Looks& looks)
{
    if (!kHeapIsGlibcs || HeldBeyondUse() < looks.heldAfterReturning + kWorthReturning)
        return;
    malloc_trim(0);
    looks.heldAfterReturning = HeldBeyondUse();
}

// Makes each owed look once kLooksApart has passed since the last one, for as long as the process
// lives.
void MakeOwedLooks()
{
    Looks& looks = State();
    std::unique_lock hold(looks.lock);
    for (;;) {
        if (!looks.deferred || looks.looking) {
            looks.owed.wait(hold);
            continue;
        }
        const Clock::time_point due = looks.lastLooked + kLooksApart;
        if (Clock::now() < due) {
            looks.owed.wait_until(hold, due);
            continue;
        }
        looks.deferred = false;
        looks.looking = true;
        looks.lastLooked = Clock::now();
        hold.unlock();
        Look(looks);
        hold.lock();
        looks.looking = false;
    }
}

// With every signal blocked, so that none meant for the host is handled on it.
bool StartDeferringThread()
{
    sigset_t all, previous;
    sigfillset(&all);
    if (pthread_sigmask(SIG_SETMASK, &all, &previous) != 0)
        return false;
    bool started = true;
    try {
        std::thread(MakeOwedLooks).detach();
    } catch (...) {
        started = false;
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return started;
}

}  // namespace

void KeepMemoryFileOpen()
{
    if (g_statm < 0)
        g_statm = open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
}

std::uint64_t AddressSpaceBytes() { return StatmBytes(0); }

std::uint64_t ResidentBytes() { return StatmBytes(1); }

std::uint64_t ResidentBytesOf(pid_t process)
{
    char path[48];
    std::snprintf(path, sizeof(path), "/proc/%d/statm", static_cast<int>(process));
    return ReadStatm(path, 1);
}

FreeingTime::FreeingTime() noexcept : m_measured(__libc_single_threaded != 0)
{
    if (m_measured)
        m_measured = clock_gettime(CLOCK_THREAD_CPUTIME_ID, &m_start) == 0;
}

bool FreeingTime::FreedMuch() const noexcept
{
    timespec now{};
    if (!m_measured || clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now) != 0)
        return true;
    const auto spent = std::chrono::seconds(now.tv_sec - m_start.tv_sec) +
                       std::chrono::nanoseconds(now.tv_nsec - m_start.tv_nsec);
    return spent >= kFreedMuch;
}

void ReturnFreedMemory(const FreeingTime& freeing) noexcept
{
    try {
        Looks& looks = State();
        std::unique_lock hold(looks.lock);
        const Clock::time_point now = Clock::now();
        if (looks.looking || now < looks.lastLooked + kLooksApart) {
            // Deferred rather than dropped: what this release freed may be the most of all.
            const bool alreadyOwed = looks.deferred;
            looks.deferred = true;
            if (looks.deferringThreadRuns) {
                if (!alreadyOwed)
                    looks.owed.notify_one();
                return;
            }
            // A first thread costs a process that ran none the single-threaded ways of its allocator and
            // of its reference counts: some 5 % of every small document after it. A release that freed
            // little leaves its look to the next one.
            if (__libc_single_threaded && !freeing.FreedMuch())
                return;
            looks.deferringThreadRuns = StartDeferringThread();
            return;
        }
        looks.deferred = false;  // this look covers whatever was owed
        looks.looking = true;
        looks.lastLooked = now;
        hold.unlock();
        Look(looks);
        hold.lock();
        looks.looking = false;
        if (looks.deferred)
            looks.owed.notify_one();
    } catch (...) {
        // Memory stays as it is; the next release looks again.
    }
}

}  // namespace brelvo
