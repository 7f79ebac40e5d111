#include "VetterPool.h"

#include "KeeperThread.h"
#include "SharedState.h"
#include "VetterProcess.h"
#include "VetterProtocol.h"
#include "VettingBudget.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <new>
#include <tuple>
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

// A vetter that answered, its request's memory claimed until it has given that back.
struct GivingBack {
    Vetter vetter;
    MemoryClaim memory;
    Clock::time_point by;
    std::uint64_t id;         // its own: the same vetter may give back again before a wait for it ends
    bool asked = false;       // whether it gave back, as someone needed memory; the keeper waits for the word
    std::uint64_t watch = 0;  // that wait, once known
};

// A vetter being ended, its request's memory (if any) claimed until it has been collected.
struct Ending {
    Vetter vetter;
    MemoryClaim memory;
};

struct Pool {
    std::mutex lock;
    std::condition_variable spareStarted;
    std::vector<Vetter> idle;
    std::vector<GivingBack> givingBack;
    std::vector<Ending> ending;
    std::uint64_t nextId = 0;
    int sparesStarting = 0;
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
    pool.sparesStarting = 0;
    new (&pool.spareStarted) std::condition_variable;
}

Pool& ThePool() { return SharedState<Pool, ForgetVetters>(); }

template <typename Entry, typename Which>
std::optional<Entry> TakeEntry(std::vector<Entry>& entries, Which which)
{
    const auto found = std::find_if(entries.begin(), entries.end(), which);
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
        ending = TakeEntry(pool.ending, [pid](const Ending& entry) { return entry.vetter.pid == pid; });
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

bool SaysItGaveBack(int socket, Clock::time_point by)
{
    std::uint32_t mark = 0;
    return Receive(socket, &mark, sizeof(mark), by) && mark == vetting::kGivenBack;
}

// The keeper's word from a vetter that was asked whether it gave back: taken from the vetters giving
// back and put with the idle ones in one step, so that a request never finds neither and starts
// another vetter meanwhile.
void GaveBackOrNot(std::uint64_t id, bool readable)
{
    Pool& pool = ThePool();
    std::optional<GivingBack> entry;
    MemoryClaim given;
    {
        std::lock_guard hold(pool.lock);
        entry = TakeEntry(pool.givingBack, [id](const GivingBack& giving) { return giving.id == id; });
        if (!entry)
            return;  // taken for a request meanwhile
        if (readable && SaysItGaveBack(entry->vetter.socket, Clock::now()) &&
            pool.idle.size() < kIdleVettersKept) {
            pool.idle.push_back(entry->vetter);
            given = std::move(entry->memory);  // given back once the vetter is idle
            return;
        }
    }
    EndLater(std::move(entry->vetter), std::move(entry->memory));
}

// Asks every vetter giving back that was not asked yet whether it gave back what its request took, as
// someone needs memory, and has the keeper wait for the word: the ones that say so go back to the
// pool, the others are ended once their time is up.
void AskWhetherGivenBack()
{
    Pool& pool = ThePool();
    std::vector<std::tuple<std::uint64_t, int, Clock::time_point>> asked;
    std::vector<GivingBack> silent;
    {
        std::lock_guard hold(pool.lock);
        vetting::Request question;
        question.mark = vetting::kAskGivenBack;
        for (auto entry = pool.givingBack.begin(); entry != pool.givingBack.end();) {
            if (entry->asked) {
                ++entry;
            } else if (Send(entry->vetter.socket, &question, sizeof(question), -1, Clock::now()) == sizeof(question)) {
                entry->asked = true;
                asked.emplace_back(entry->id, entry->vetter.socket, entry->by);
                ++entry;
            } else {
                silent.push_back(std::move(*entry));
                entry = pool.givingBack.erase(entry);
            }
        }
    }
    for (GivingBack& entry : silent)
        EndLater(std::move(entry.vetter), std::move(entry.memory));
    for (const auto& [id, socket, by] : asked) {
        const std::uint64_t watch =
            keeper::WhenReadable(socket, by, [id = id](bool readable) { GaveBackOrNot(id, readable); });
        std::unique_lock hold(pool.lock);
        const auto found = std::find_if(pool.givingBack.begin(), pool.givingBack.end(),
                                        [id = id](const GivingBack& entry) { return entry.id == id; });
        if (found != pool.givingBack.end()) {
            found->watch = watch;
        } else {
            hold.unlock();
            keeper::StopWatching(watch);  // taken for a request meanwhile
        }
    }
}

// The vetter goes back to the pool once it gave the request's memory back: it did once it takes the
// next request, or says so when asked, as someone needs memory; one that does not in time is ended.
// Until then that memory stays claimed.
void TakeBackLater(Vetter vetter, MemoryClaim memory)
{
    static const bool looksWhenAwaited = (WhenMemoryIsAwaited(AskWhetherGivenBack), true);
    (void)looksWhenAwaited;
    Pool& pool = ThePool();
    {
        std::lock_guard hold(pool.lock);
        pool.givingBack.push_back(
            GivingBack{std::move(vetter), std::move(memory), Clock::now() + kGivingBackTakes, ++pool.nextId});
    }
    if (SomeClaimWaits())
        AskWhetherGivenBack();
}

void SpareDone(Pool& pool)
{
    --pool.sparesStarting;
    pool.spareStarted.notify_all();
}

void Greeted(Vetter vetter, bool readable)
{
    Pool& pool = ThePool();
    const bool greets = readable && Greets(vetter, Clock::now());
    {
        std::lock_guard hold(pool.lock);
        SpareDone(pool);
        if (greets && pool.idle.size() < kIdleVettersKept) {
            pool.idle.push_back(vetter);
            return;
        }
    }
    EndLater(std::move(vetter), {});
}

// Vetters started in the background where one was taken that reads no further input (it is given a
// password), so that the pool keeps as many as it may for the requests that follow, the next one
// given a password among them, rather than have them wait for one to start.
void StartSpares()
{
    Pool& pool = ThePool();
    std::size_t starting = 0;
    {
        std::lock_guard hold(pool.lock);
        const std::size_t kept = pool.idle.size() + pool.givingBack.size() + static_cast<std::size_t>(pool.sparesStarting);
        starting = kept < kIdleVettersKept ? kIdleVettersKept - kept : 0;
        pool.sparesStarting += static_cast<int>(starting);
    }
    for (; starting > 0; --starting) {
        const bool posted = keeper::Post([] {
            std::optional<Vetter> spare = SpawnVetter();
            if (!spare) {
                Pool& started = ThePool();
                std::lock_guard hold(started.lock);
                SpareDone(started);
                return;
            }
            keeper::WhenReadable(spare->socket, Clock::now() + kStartTime,
                                 [vetter = *spare](bool readable) { Greeted(vetter, readable); });
        });
        if (!posted) {
            std::lock_guard hold(pool.lock);
            SpareDone(pool);
        }
    }
}

// A vetter to ask, and the memory of the request it last read where it may still be giving that back:
// it has once it takes the next request, having first said so where it was asked.
struct Taken {
    Vetter vetter;
    MemoryClaim owed;
    bool owesWord = false;
};

// An idle vetter, or else one giving its memory back, which is about to be free: asked at once, as
// starting another costs more and waiting for its word would cost a turn.
std::optional<Taken> TakeIdle()
{
    Pool& pool = ThePool();
    for (;;) {
        std::optional<Vetter> idle;
        std::optional<GivingBack> givingBack;
        {
            std::unique_lock hold(pool.lock);
            // One starting is about to be idle too, and waiting for it costs no more than a start.
            pool.spareStarted.wait_until(hold, Clock::now() + kStartTime, [&pool] {
                return !pool.idle.empty() || !pool.givingBack.empty() || pool.sparesStarting == 0;
            });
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
        if (givingBack) {
            keeper::StopWatching(givingBack->watch);
            return Taken{std::move(givingBack->vetter), std::move(givingBack->memory), givingBack->asked};
        }
        // An idle vetter has nothing to say: a readable socket means it ended.
        pollfd entry{idle->socket, POLLIN, 0};
        if (poll(&entry, 1, 0) == 0)
            return Taken{std::move(*idle), {}, false};
        EndLater(std::move(*idle), {});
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

Exchanged Exchange(Taken& asked, bool wasIdle, const VetterInput& input, const std::string& password)
{
    const Vetter& vetter = asked.vetter;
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
    Exchanged exchanged;
    exchanged.deadline = deadline;
    // Whether a send or receive that failed did so because the vetter ended, not for want of time.
    auto ended = [&](bool succeeded) {
        exchanged.peerEnded = !succeeded && Clock::now() < deadline;
        return !succeeded;
    };
    // One that was asked whether it gave back answers that first.
    std::uint32_t words[2] = {};
    std::uint32_t* taken = asked.owesWord ? &words[1] : &words[0];
    if (ended(Send(vetter.socket, message.data(), message.size(), input.descriptor, takenBy) == message.size() &&
              Receive(vetter.socket, words, asked.owesWord ? sizeof(words) : sizeof(words[0]), takenBy)) ||
        (asked.owesWord && words[0] != vetting::kGivenBack) || *taken != vetting::kTaken) {
        exchanged.reply = Reply::NotTaken;
        return exchanged;
    }
    asked.owed = {};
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
        std::optional<Taken> asked = TakeIdle();
        const bool wasIdle = asked.has_value();
        if (!wasIdle) {
            StartedVetter started = StartVetter();
            if (!started.vetter)
                return VetterVerdict{started.code};
            asked = Taken{std::move(*started.vetter), {}, false};
        }
        Vetter& vetter = asked->vetter;
        if (!passwordUtf8.empty())
            StartSpares();
        input.memory.UsedBy(vetter.pid);
        Exchanged exchanged = Exchange(*asked, wasIdle, input, passwordUtf8);
        switch (exchanged.reply) {
        case Reply::Answered:
            // One that was given a password never reads another input, which it could tell it in an
            // answer, nor the input's bytes that password opens.
            if (exchanged.vetterEnds || !passwordUtf8.empty())
                EndLater(std::move(vetter), std::move(input.memory));
            else
                TakeBackLater(std::move(vetter), std::move(input.memory));
            return std::move(exchanged.verdict);
        case Reply::NotTaken:
            if (wasIdle) {
                EndLater(std::move(vetter), std::move(asked->owed));
                continue;  // it ended or stalled while idle; the next one takes the request
            }
            break;
        case Reply::Lost:
            break;
        }
        // Ended, out of time or answering nonsense.
        const int code = exchanged.peerEnded ? EndingCode(vetter, exchanged.deadline) : kDamaged;
        EndLater(std::move(vetter), std::move(input.memory));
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
    EndVetterTemplate();
}

}  // namespace brelvo
