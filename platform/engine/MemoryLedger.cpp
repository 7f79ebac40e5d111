#include "MemoryLedger.h"

#include "EngineInternal.h"
#include "SharedState.h"
#include "UsableMemory.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <new>
#include <utility>

namespace brelvo {
namespace {

struct Ledger {
    std::mutex lock;
    std::condition_variable givenBack;
    std::uint64_t claimed = 0;
    int waiting = 0;
};

// A forked child keeps its parent's claims, as it keeps the memory they are for, but none of its
// waiting threads; the condition variable may still count them, so it is made anew (never destroyed).
void ForgetWaiters(Ledger& ledger)
{
    ledger.waiting = 0;
    new (&ledger.givenBack) std::condition_variable;
}

Ledger& TheLedger() { return SharedState<Ledger, ForgetWaiters>(); }

// Where the memory the process may use cannot be told, nothing bounds the claims.
std::uint64_t Capacity()
{
    const std::uint64_t usable = UsableMemoryBytes();
    return usable > 0 ? usable : UINT64_MAX;
}

bool Fits(std::uint64_t claimed, std::uint64_t need, std::uint64_t capacity)
{
    return need <= capacity && claimed <= capacity - need;
}

}  // namespace

MemoryClaim::MemoryClaim(MemoryClaim&& other) noexcept : m_bytes(std::exchange(other.m_bytes, 0)) {}

MemoryClaim& MemoryClaim::operator=(MemoryClaim&& other) noexcept
{
    if (this != &other) {
        GiveBack();
        m_bytes = std::exchange(other.m_bytes, 0);
    }
    return *this;
}

MemoryClaim::~MemoryClaim() { GiveBack(); }

void MemoryClaim::GiveBack() noexcept
{
    if (m_bytes == 0)
        return;
    Ledger& ledger = TheLedger();
    bool anyoneWaits = false;
    {
        std::lock_guard hold(ledger.lock);
        ledger.claimed -= std::min(ledger.claimed, m_bytes);
        anyoneWaits = ledger.waiting > 0;
    }
    if (anyoneWaits)
        ledger.givenBack.notify_all();
    m_bytes = 0;
}

MemoryClaim ClaimMemory(std::uint64_t bytes, std::uint64_t alsoFree, std::chrono::steady_clock::time_point deadline)
{
    const std::uint64_t need = bytes + std::min(alsoFree, UINT64_MAX - bytes);
    Ledger& ledger = TheLedger();
    std::unique_lock hold(ledger.lock);
    for (;;) {
        // Read again at every turn: a limit may have been raised or lowered meanwhile.
        const std::uint64_t capacity = Capacity();
        if (need > capacity)
            throw EngineError{kTooLargeForMemory};
        if (Fits(ledger.claimed, need, capacity)) {
            ledger.claimed += bytes;
            return MemoryClaim(bytes);
        }
        ++ledger.waiting;
        const std::cv_status waited = ledger.givenBack.wait_until(hold, deadline);
        --ledger.waiting;
        if (waited == std::cv_status::timeout && !Fits(ledger.claimed, need, Capacity()))
            throw EngineError{kMemoryBusy};
    }
}

std::uint64_t ClaimedBytesForTests()
{
    Ledger& ledger = TheLedger();
    std::lock_guard hold(ledger.lock);
    return ledger.claimed;
}

int WaitingClaimsForTests()
{
    Ledger& ledger = TheLedger();
    std::lock_guard hold(ledger.lock);
    return ledger.waiting;
}

}  // namespace brelvo
