#include "VetterPool.h"

#include "KeeperThread.h"
#include "SharedState.h"
#include "VetterProcess.h"
#include "VetterProtocol.h"
#include "VettingBudget.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <mutex>
#include <string_view>
#include <vector>

namespace brelvo {

std::function<void(pid_t vetter)> g_afterRequestTakenForTests;

namespace {

using vetting::Clock;
using vetting::Receive;
using vetting::Send;

constexpr std::size_t kIdleVettersKept = 2;
// An idle vetter takes a request at once; one that does not is replaced rather than waited for.
constexpr std::chrono::seconds kIdleVetterTakes{5};
// A vetter that answered gives the request's memory back: freeing a large document takes a moment.
constexpr std::chrono::seconds kGivingBackTakes{10};

// A vetter that answered, its request's memory claimed until it says it gave that back.
struct GivingBack {
    Vetter vetter;
    MemoryClaim memory;
    Clock::time_point by;
};

// A vetter being ended, its request's memory (if any) claimed until it has been collected.
struct Ending {
    Vetter vetter;
    MemoryClaim memory;
};

struct Pool {
    std::mutex lock;
    std::vector<Vetter> idle;
    std::vector<GivingBack> givingBack;
    std::vector<Ending> ending;
};

// A forked child keeps no vetter of its parent's: it closes its copies of their descriptors and never
// signals them; the memory they hold stays claimed, as the child keeps its parent's claims.
void ForgetVetters(Pool& pool)
{
    auto forget = [](Vetter& vetter) {
        for (const int descriptor : {vetter.socket, vetter.handle, vetter.errors})
            if (descriptor >= 0)
                close(descriptor);
    };
    for (Vetter& vetter : pool.idle)
        forget(vetter);
    for (GivingBack& entry : pool.givingBack) {
        forget(entry.vetter);
        entry.memory.Abandon();
    }
    for (Ending& entry : pool.ending) {
        forget(entry.vetter);
        entry.memory.Abandon();
    }
    pool.idle.clear();
    pool.givingBack.clear();
    pool.ending.clear();
}

Pool& ThePool() { return SharedState<Pool, ForgetVetters>(); }

template <typename Entry>
std::optional<Entry> TakeEntry(std::vector<Entry>& entries, pid_t pid)
{
    const auto found = std::find_if(entries.begin(), entries.end(), [pid](const Entry& entry) {
        return entry.vetter.pid == pid;
    });
    if (found == entries.end())
        return std::nullopt;
    Entry entry = std::move(*found);
    entries.erase(found);
    return entry;
}

void Collected(pid_t pid)
{
    Pool& pool = ThePool();
    std::optional<Ending> ending;
    {
        std::lock_guard hold(pool.lock);
        ending = TakeEntry(pool.ending, pid);
    }
    if (ending)
        Collect(ending->vetter);
}

// Ends the vetter; its memory stays claimed until it has been collected, which the keeper thread does
// once the kernel says it ended (here and now where it did already, or the kernel cannot say).
void EndLater(Vetter vetter, MemoryClaim memory)
{
    Kill(vetter);
    if (vetter.collected || vetter.handle < 0 || vetter.starter != getpid()) {
        Collect(vetter);
        return;
    }
    const pid_t pid = vetter.pid;
    const int handle = vetter.handle;
    {
        Pool& pool = ThePool();
        std::lock_guard hold(pool.lock);
        pool.ending.push_back(Ending{std::move(vetter), std::move(memory)});
    }
    keeper::WhenReadable(handle, Clock::time_point::max(), [pid](bool) { Collected(pid); });
}

void KeepIdle(Vetter vetter)
{
    {
        Pool& pool = ThePool();
        std::lock_guard hold(pool.lock);
        if (pool.idle.size() < kIdleVettersKept && vetter.starter == getpid()) {
            pool.idle.push_back(vetter);
            return;
        }
    }
    EndLater(std::move(vetter), {});
}

bool SaysItGaveBack(int socket, Clock::time_point by)
{
    std::uint32_t mark = 0;
    return Receive(socket, &mark, sizeof(mark), by) && mark == vetting::kReleased;
}

void GaveBackOrNot(pid_t pid, bool readable)
{
    Pool& pool = ThePool();
    std::optional<GivingBack> entry;
    {
        std::lock_guard hold(pool.lock);
        entry = TakeEntry(pool.givingBack, pid);
    }
    if (!entry)
        return;  // taken for a request meanwhile
    if (readable && SaysItGaveBack(entry->vetter.socket, Clock::now())) {
        const MemoryClaim given = std::move(entry->memory);  // given back once the vetter is idle
        KeepIdle(std::move(entry->vetter));
    } else {
        EndLater(std::move(entry->vetter), std::move(entry->memory));
    }
}

// The vetter goes back to the pool once it says it gave the request's memory back; one that does not
// say so in time is ended.
void TakeBackLater(Vetter vetter, MemoryClaim memory)
{
    const pid_t pid = vetter.pid;
    const int socket = vetter.socket;
    const Clock::time_point by = Clock::now() + kGivingBackTakes;
    {
        Pool& pool = ThePool();
        std::lock_guard hold(pool.lock);
        pool.givingBack.push_back(GivingBack{std::move(vetter), std::move(memory), by});
    }
    keeper::WhenReadable(socket, by, [pid](bool readable) { GaveBackOrNot(pid, readable); });
}

// An idle vetter, or else one giving its memory back, which is about to be free: it is waited for, as
// starting another costs more.
std::optional<Vetter> TakeIdle()
{
    Pool& pool = ThePool();
    for (;;) {
        std::optional<Vetter> idle;
        std::optional<GivingBack> givingBack;
        {
            std::lock_guard hold(pool.lock);
            if (!pool.idle.empty()) {
                idle = pool.idle.back();
                pool.idle.pop_back();
            } else if (!pool.givingBack.empty()) {
                givingBack = std::move(pool.givingBack.front());
                pool.givingBack.erase(pool.givingBack.begin());
            } else {
                return std::nullopt;
            }
        }
        if (idle) {
            // An idle vetter has nothing to say: a readable socket means it ended.
            pollfd entry{idle->socket, POLLIN, 0};
            if (poll(&entry, 1, 0) == 0)
                return idle;
            EndLater(std::move(*idle), {});
        } else if (SaysItGaveBack(givingBack->vetter.socket, givingBack->by)) {
            return std::move(givingBack->vetter);  // its memory claim ends here
        } else {
            EndLater(std::move(givingBack->vetter), std::move(givingBack->memory));
        }
    }
}

bool IsOpeningCode(int code)
{
    return code == 0 || code == kCannotRead || code == kPasswordNeeded || code == kDamaged || code == kNoSuchFile ||
           code == kTooLargeToCheck;
}

enum class Reply { Answered, NotTaken, Lost };

struct Exchanged {
    Reply reply = Reply::Lost;
    VetterVerdict verdict{};
    bool vetterEnds = false;  // it ran out of its budget
    bool peerEnded = false;   // its socket closed before the deadline: the vetter ended
    Clock::time_point deadline{};
};

Exchanged Exchange(const Vetter& vetter, bool wasIdle, const VetterInput& input, const std::string& password)
{
    const VettingBudget& budget = input.budget;
    const Clock::time_point start = Clock::now();
    const Clock::time_point deadline = start + budget.wallTime;
    const Clock::time_point takenBy = wasIdle ? std::min(deadline, start + kIdleVetterTakes) : deadline;
    vetting::Request request;
    request.passwordBytes = static_cast<std::uint32_t>(std::min<std::size_t>(password.size(), UINT32_MAX));
    request.memoryBytes = budget.memoryBytes;
    request.cpuSeconds = static_cast<std::uint64_t>(std::chrono::ceil<std::chrono::seconds>(budget.cpuTime).count());
    request.carriedBytes = input.carried.data ? input.carried.size : 0;
    request.memoryCut = budget.memoryCut ? 1 : 0;
    const std::string message = vetting::Message(request, std::string_view(password).substr(0, request.passwordBytes));
    std::uint32_t taken = 0;
    Exchanged exchanged;
    exchanged.deadline = deadline;
    // Whether a send or receive that failed did so because the vetter ended, not for want of time.
    auto ended = [&](bool succeeded) {
        exchanged.peerEnded = !succeeded && Clock::now() < deadline;
        return !succeeded;
    };
    if (ended(Send(vetter.socket, message.data(), message.size(), input.descriptor, takenBy) == message.size() &&
              Receive(vetter.socket, &taken, sizeof(taken), takenBy)) ||
        taken != vetting::kTaken) {
        exchanged.reply = Reply::NotTaken;
        return exchanged;
    }
    if (g_afterRequestTakenForTests)
        g_afterRequestTakenForTests(vetter.pid);
    if (request.carriedBytes > 0 &&
        ended(Send(vetter.socket, input.carried.data.get(), request.carriedBytes, -1, deadline) == request.carriedBytes))
        return exchanged;
    vetting::Answer answer;
    if (ended(Receive(vetter.socket, &answer, sizeof(answer), deadline)) || answer.mark != vetting::kAnswerMark ||
        !IsOpeningCode(answer.code) || answer.describedBytes > vetting::kLongestDescription)
        return exchanged;
    exchanged.verdict.code = answer.code;
    exchanged.vetterEnds = answer.ending != 0;
    if (answer.describedBytes > 0) {
        std::string described;
        if (ended(vetting::ReceiveText(vetter.socket, described, answer.describedBytes, deadline)) ||
            !(exchanged.verdict.description = vetting::UnpackDescription(described)))
            return exchanged;
    }
    exchanged.reply = Reply::Answered;
    return exchanged;
}

}  // namespace

VetterVerdict AskVetter(VetterInput input, const std::string& passwordUtf8)
{
    for (;;) {
        std::optional<Vetter> vetter = TakeIdle();
        const bool wasIdle = vetter.has_value();
        if (!wasIdle) {
            StartedVetter started = StartVetter();
            if (!started.vetter)
                return VetterVerdict{started.code};
            vetter = std::move(started.vetter);
        }
        input.memory.UsedBy(vetter->pid);
        Exchanged exchanged = Exchange(*vetter, wasIdle, input, passwordUtf8);
        switch (exchanged.reply) {
        case Reply::Answered:
            // One that was given a password never reads another input, which it could tell it in an
            // answer, nor the input's bytes that password opens.
            if (exchanged.vetterEnds || !passwordUtf8.empty())
                EndLater(std::move(*vetter), std::move(input.memory));
            else
                TakeBackLater(std::move(*vetter), std::move(input.memory));
            return std::move(exchanged.verdict);
        case Reply::NotTaken:
            if (wasIdle) {
                EndLater(std::move(*vetter), {});
                continue;  // it ended or stalled while idle; the next one takes the request
            }
            break;
        case Reply::Lost:
            break;
        }
        // Ended, out of time or answering nonsense.
        const int code = exchanged.peerEnded ? EndingCode(*vetter, exchanged.deadline) : kDamaged;
        EndLater(std::move(*vetter), std::move(input.memory));
        return VetterVerdict{code};
    }
}

void EndIdleVetters()
{
    Pool& pool = ThePool();
    std::vector<Vetter> idle;
    {
        std::lock_guard hold(pool.lock);
        idle.swap(pool.idle);
    }
    for (Vetter& vetter : idle)
        EndNow(vetter);
}

}  // namespace brelvo
