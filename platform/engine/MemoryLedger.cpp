#include "MemoryLedger.h"

#include "ProcessMemory.h"
#include "SharedState.h"
#include "UsableMemory.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

namespace brelvo {

std::uint64_t g_roomForTests = 0;

namespace {

std::atomic<void (*)()> g_whenAwaited{nullptr};

using Clock = std::chrono::steady_clock;

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
// For the kernel's own use: page tables, socket buffers, a vetter starting.
constexpr std::uint64_t kMarginBase = 16 * kMiB;
constexpr std::uint64_t kMarginShare = 32;  // and a 32nd of the memory the process may use
// A small input's room is read at most this long ago: reading it costs more than a small input.
constexpr auto kReadingKept = std::chrono::seconds(1);
// What is in use outside the claims also falls without a claim given back (a document released): a
// wait looks again this often.
constexpr auto kLookAgain = std::chrono::milliseconds(250);

struct Claim {
    std::uint64_t id = 0;  // 0: a free slot
    std::uint64_t bytes = 0;
    bool forVetter = false;
    pid_t vetter = 0;  // the vetter using it, once known
};

struct Ledger {
    std::mutex lock;
    std::condition_variable givenBack;
    std::uint64_t claimed = 0;
    std::uint64_t claimedCopies = 0;  // of those, copies in this process
    // The claims held, in slots used again: few are held at once, and one allocated for each, held
    // from one input to the next, would scatter the heap among a document's many small blocks.
    std::vector<Claim> claims;
    std::uint64_t nextId = 1;
    std::vector<pid_t> vetters;
    std::atomic<int> waiting{0};
    // The last reading: the memory the process may use, and what was in use outside the claims then.
    std::uint64_t usable = 0;
    std::uint64_t outside = 0;
    bool read = false;
    Clock::time_point readAt{};
};

// A forked child keeps its parent's claims, as it keeps the memory they are for, but neither its
// vetters nor its waiting threads; the condition variable may still count those, so it is made anew
// (never destroyed).
void ForgetInChild(Ledger& ledger)
{
    ledger.vetters.clear();
    for (Claim& claim : ledger.claims)
        claim.vetter = 0;
    ledger.waiting = 0;
    ledger.read = false;
    new (&ledger.givenBack) std::condition_variable;
}

Ledger& TheLedger() { return SharedState<Ledger, ForgetInChild>(); }

Claim* Find(Ledger& ledger, std::uint64_t id)
{
    if (id == 0)
        return nullptr;
    const auto found = std::find_if(ledger.claims.begin(), ledger.claims.end(),
                                    [id](const Claim& claim) { return claim.id == id; });
    return found == ledger.claims.end() ? nullptr : &*found;
}

std::uint64_t Add(Ledger& ledger, std::uint64_t bytes, bool forVetter)
{
    const Claim added{ledger.nextId++, bytes, forVetter, 0};
    const auto free = std::find_if(ledger.claims.begin(), ledger.claims.end(),
                                   [](const Claim& claim) { return claim.id == 0; });
    if (free != ledger.claims.end())
        *free = added;
    else
        ledger.claims.push_back(added);
    ledger.claimed += bytes;
    if (!forVetter)
        ledger.claimedCopies += bytes;
    return added.id;
}

void Remove(Ledger& ledger, Claim& claim)
{
    ledger.claimed -= std::min(ledger.claimed, claim.bytes);
    if (!claim.forVetter)
        ledger.claimedCopies -= std::min(ledger.claimedCopies, claim.bytes);
    claim = Claim{};
}

std::uint64_t Sum(std::uint64_t a, std::uint64_t b) { return a + std::min(b, UINT64_MAX - a); }

// What is in use outside every claim, by what the reading says is in use. A claim's share: all of a
// copy in this process, and what its vetter holds, up to the claim (its size when idle, some megabytes,
// taken for the claim's too).
std::uint64_t OutsideTheClaims(const Ledger& ledger, const MemoryReading& reading)
{
    std::uint64_t inUse = 0;
    if (reading.inUse) {
        inUse = *reading.inUse;
    } else {
        inUse = ResidentBytes();
        for (const pid_t vetter : ledger.vetters)
            inUse = Sum(inUse, ResidentBytesOf(vetter));
    }
    std::uint64_t theClaims = 0;
    for (const Claim& claim : ledger.claims) {
        if (!claim.forVetter) {
            theClaims = Sum(theClaims, claim.bytes);
        } else if (claim.vetter > 0) {
            // None told: the vetter is ending. Where the cgroup tells what is in use, its memory on the
            // way out is still in it, and its claim stands for that meanwhile.
            const std::uint64_t held = ResidentBytesOf(claim.vetter);
            theClaims = Sum(theClaims, held > 0 || !reading.inUse ? std::min(claim.bytes, held) : claim.bytes);
        }
    }
    return inUse - std::min(inUse, theClaims);
}

// What all the claims together may hold; where the memory the process may use cannot be told,
// nothing bounds them.
std::uint64_t Room(Ledger& ledger, bool readNow)
{
    if (g_roomForTests)
        return g_roomForTests;
    const Clock::time_point now = Clock::now();
    if (readNow || !ledger.read || now - ledger.readAt >= kReadingKept) {
        const MemoryReading reading = ReadMemoryNow();
        ledger.usable = reading.usable;
        ledger.outside = OutsideTheClaims(ledger, reading);
        ledger.read = true;
        ledger.readAt = now;
    }
    if (ledger.usable == 0)
        return UINT64_MAX;
    const std::uint64_t taken = Sum(ledger.outside, kMarginBase + ledger.usable / kMarginShare);
    return ledger.usable - std::min(ledger.usable, taken);
}

}  // namespace

MemoryClaim::MemoryClaim(MemoryClaim&& other) noexcept
    : m_id(std::exchange(other.m_id, 0)), m_bytes(std::exchange(other.m_bytes, 0))
{
}

MemoryClaim& MemoryClaim::operator=(MemoryClaim&& other) noexcept
{
    if (this != &other) {
        GiveBack();
        m_id = std::exchange(other.m_id, 0);
        m_bytes = std::exchange(other.m_bytes, 0);
    }
    return *this;
}

MemoryClaim::~MemoryClaim() { GiveBack(); }

void MemoryClaim::UsedBy(pid_t vetter)
{
    if (m_id == 0)
        return;
    Ledger& ledger = TheLedger();
    std::lock_guard hold(ledger.lock);
    if (Claim* claim = Find(ledger, m_id))
        claim->vetter = vetter;
}

void MemoryClaim::GiveBack() noexcept
{
    const std::uint64_t id = std::exchange(m_id, 0);
    m_bytes = 0;
    if (id == 0)
        return;
    Ledger& ledger = TheLedger();
    bool anyoneWaits = false;
    {
        std::lock_guard hold(ledger.lock);
        Claim* claim = Find(ledger, id);
        if (!claim)
            return;
        Remove(ledger, *claim);
        anyoneWaits = ledger.waiting > 0;
    }
    if (anyoneWaits)
        ledger.givenBack.notify_all();
}

MemoryClaim MemoryClaim::TakeForCopy(std::uint64_t bytes)
{
    Ledger& ledger = TheLedger();
    std::lock_guard hold(ledger.lock);
    Claim* claim = Find(ledger, m_id);
    if (!claim || bytes > m_bytes)
        return {};
    claim->bytes -= bytes;
    ledger.claimed -= bytes;
    if (!claim->forVetter)
        ledger.claimedCopies -= bytes;
    m_bytes -= bytes;
    return MemoryClaim(Add(ledger, bytes, false), bytes);
}

MemoryClaim ClaimMemory(const MemoryNeed& need, Clock::time_point deadline, MemoryClaim* replacing)
{
    const std::uint64_t least = need.leastBytes ? std::min(need.leastBytes, need.bytes) : need.bytes;
    Ledger& ledger = TheLedger();
    std::unique_lock hold(ledger.lock);
    bool looked = false;  // for memory given back at once, since this last waited
    for (;;) {
        const std::uint64_t room = Room(ledger, need.readNow);
        if (least > room - std::min(room, need.heldAlready))
            throw EngineError{need.refusal};
        std::uint64_t claimed = ledger.claimed;
        std::uint64_t copies = ledger.claimedCopies;
        Claim* replaced = replacing ? Find(ledger, replacing->m_id) : nullptr;
        if (replaced) {
            claimed -= std::min(claimed, replaced->bytes);
            if (!replaced->forVetter)
                copies -= std::min(copies, replaced->bytes);
        }
        const std::uint64_t besideCopies = room - std::min(room, copies);
        const std::uint64_t bytes = std::min(need.bytes, besideCopies);
        if (least <= besideCopies && claimed <= room && bytes <= room - claimed) {
            if (replaced) {
                Remove(ledger, *replaced);
                replacing->m_id = 0;
                replacing->m_bytes = 0;
            }
            return MemoryClaim(Add(ledger, bytes, need.forVetter), bytes);
        }
        const Clock::time_point now = Clock::now();
        if (now >= deadline)
            throw EngineError{kMemoryBusy};
        ++ledger.waiting;
        void (*look)() = looked ? nullptr : g_whenAwaited.load();
        if (look) {
            hold.unlock();
            look();
            hold.lock();
        } else {
            ledger.givenBack.wait_until(hold, std::min(deadline, now + kLookAgain));
        }
        looked = look != nullptr;
        --ledger.waiting;
    }
}

void WhenMemoryIsAwaited(void (*look)()) { g_whenAwaited = look; }

void CountVetter(pid_t vetter)
{
    Ledger& ledger = TheLedger();
    std::lock_guard hold(ledger.lock);
    ledger.vetters.push_back(vetter);
}

void UncountVetter(pid_t vetter)
{
    Ledger& ledger = TheLedger();
    bool anyoneWaits = false;
    {
        std::lock_guard hold(ledger.lock);
        ledger.vetters.erase(std::remove(ledger.vetters.begin(), ledger.vetters.end(), vetter), ledger.vetters.end());
        anyoneWaits = ledger.waiting > 0;
    }
    if (anyoneWaits)
        ledger.givenBack.notify_all();
}

std::uint64_t ClaimedBytesForTests()
{
    Ledger& ledger = TheLedger();
    std::lock_guard hold(ledger.lock);
    return ledger.claimed;
}

bool SomeClaimWaits() { return TheLedger().waiting.load() > 0; }

int WaitingClaimsForTests()
{
    Ledger& ledger = TheLedger();
    std::lock_guard hold(ledger.lock);
    return ledger.waiting;
}

std::uint64_t RoomForTests()
{
    Ledger& ledger = TheLedger();
    std::lock_guard hold(ledger.lock);
    return Room(ledger, true);
}

}  // namespace brelvo
