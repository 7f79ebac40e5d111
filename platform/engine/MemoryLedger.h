// The memory the library's work holds, or may take, at once: every input kept in memory, for as long
// as it lives, and the budget of every vetter, for as long as it reads. Each alone is bounded by a
// share of the memory the process may use (UsableMemory.h); the ledger keeps them within that memory
// together, as when threads open files at once. Work that would not fit waits until earlier work
// gives its memory back, never beyond the time budget of the input it is for.
#pragma once

#include <chrono>
#include <cstdint>

namespace brelvo {

// Memory claimed in the ledger, given back when the claim ends.
class MemoryClaim {
public:
    MemoryClaim() = default;
    MemoryClaim(MemoryClaim&& other) noexcept;
    MemoryClaim& operator=(MemoryClaim&& other) noexcept;
    MemoryClaim(const MemoryClaim&) = delete;
    MemoryClaim& operator=(const MemoryClaim&) = delete;
    ~MemoryClaim();

    std::uint64_t Bytes() const { return m_bytes; }

private:
    friend MemoryClaim ClaimMemory(std::uint64_t, std::uint64_t, std::chrono::steady_clock::time_point);
    explicit MemoryClaim(std::uint64_t bytes) : m_bytes(bytes) {}
    void GiveBack() noexcept;

    std::uint64_t m_bytes = 0;
};

// Claims bytes once they, and alsoFree more for the rest of the same work (claimed later), fit beside
// the claims held. Throws 413 when they would not fit even alone, at once; 414 when the deadline
// passes before earlier work gave enough back.
MemoryClaim ClaimMemory(std::uint64_t bytes, std::uint64_t alsoFree, std::chrono::steady_clock::time_point deadline);

// For tests: the bytes claimed, and the claims waiting, now.
std::uint64_t ClaimedBytesForTests();
int WaitingClaimsForTests();

}  // namespace brelvo
