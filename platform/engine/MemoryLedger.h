// The memory the library's work holds, or may take, at once: every input kept in memory, for as long
// as it lives, and the budget of every vetting, from its request until its vetter has given that
// memory back (or ended). They are claimed in one ledger per process against the room there is for
// them: the memory the process may use (UsableMemory.h), less what is in use outside every claim and
// a margin for the kernel's own use. In use outside the claims is, where the memory cgroup that binds
// the process says what its cgroups use, all of that but the claims' own share of it (so also other
// processes in those cgroups); elsewhere the process's resident memory and its vetters', less the
// claims' share. So inputs taken at once, the caller's own documents and idle vetters fit that memory
// together. Work that would not fit waits until memory is given back, never beyond the time budget of
// the input it is for.
#pragma once

#include "EngineInternal.h"

#include <chrono>
#include <cstdint>
#include <sys/types.h>

namespace brelvo {

struct MemoryNeed;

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

    // The vetter that now uses the claim: what it holds counts as the claim's, up to the claim, not as
    // in use outside the claims.
    void UsedBy(pid_t vetter);

    // Takes that much of the claim for a copy in this process, claimed for as long as the claim it
    // answers lives; what is left of this one stays as it is.
    MemoryClaim TakeForCopy(std::uint64_t bytes);

    // Leaves the claim in the ledger for good, as a forked child does with its parent's work.
    void Abandon() noexcept { m_id = 0; }

private:
    friend MemoryClaim ClaimMemory(const MemoryNeed&, std::chrono::steady_clock::time_point, MemoryClaim*);
    MemoryClaim(std::uint64_t id, std::uint64_t bytes) : m_id(id), m_bytes(bytes) {}
    void GiveBack() noexcept;

    std::uint64_t m_id = 0;
    std::uint64_t m_bytes = 0;
};

struct MemoryNeed {
    std::uint64_t bytes = 0;         // claimed whole where the room holds it beside the copies kept,
    std::uint64_t leastBytes = 0;    // else as much as it holds, never less than this (0: whole only)
    std::uint64_t heldAlready = 0;   // the same work's copy, claimed already
    bool forVetter = false;          // a vetter's memory, not a copy in this process (MemoryClaim::UsedBy)
    bool readNow = false;            // the room read now, not up to a second ago (inputs over 1 MiB)
    int refusal = kTooLargeToCheck;  // where the least could not fit even alone
};

// Claims the need once it fits beside the claims held, re-reading the room at every turn, as a limit
// or what is in use outside may change. Copies in this process last as long as their documents, so a
// need is cut to what the room holds beside them; vettings end soon, so it waits for those. Where it
// takes the place of a claim of the same work (`replacing`), that one counts as given back, and is
// once the need is claimed. Throws need.refusal at once where the least would not fit even alone; 414
// when the deadline passes before earlier work gave enough back.
MemoryClaim ClaimMemory(const MemoryNeed& need, std::chrono::steady_clock::time_point deadline,
                        MemoryClaim* replacing = nullptr);

// What a claim that would wait calls first, and again at every turn of its wait: a look for memory that
// may be given back at once (by vetters that said they gave back what their requests took, whose
// word is read only when someone needs it).
void WhenMemoryIsAwaited(void (*look)());
bool SomeClaimWaits();

// A vetter of the process's, whose memory is in use outside the claims but for what its claim's use
// of it brings: counted from its start until it has been collected.
void CountVetter(pid_t vetter);
void UncountVetter(pid_t vetter);

// For tests: the bytes claimed and the claims waiting now; the room read now; a room taken instead
// of the one read, when not 0.
std::uint64_t ClaimedBytesForTests();
int WaitingClaimsForTests();
std::uint64_t RoomForTests();
extern std::uint64_t g_roomForTests;

}  // namespace brelvo
