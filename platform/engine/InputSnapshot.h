// An input read once, through one descriptor, into a copy of the library's own: its snapshot. The
// vetter reads the snapshot's bytes and libqpdf in the caller reads the same bytes, never the input
// again, so the caller parses what the vetter passed however the file on disk changes meanwhile; a
// verdict is kept for the bytes' digest, never for a file that may have changed without saying so.
//
// Where the copy is:
// - An input of up to 1 MiB, in the caller's memory. The vetter reads a memory file written from it
//   and sealed against every change, used only once it is proven to hold the same bytes after the
//   seal, so a change made before the seal cannot reach the vetter.
// - A larger one, in an unnamed file (mode 0600, never given a name) in a folder of the user's on a
//   disk (SnapshotFolder.h), read by caller and vetter at offsets through the page cache: no size of
//   input has to fit in memory, and holes in the input stay holes.
// - Where no such file can be had, or the process may not write one that large (a file-size
//   limit), in the caller's memory, with the bytes carried to the vetter in its request: the copies
//   together within an eighth of the memory the process may use (UsableMemory.h); beyond that the
//   input is refused as too large (413). Copies kept in memory and the budgets of vetters reading are
//   counted together, so inputs taken at once fit that memory together too (MemoryLedger.h).
//
// Against whom: no other account can change a snapshot, whatever it does to the input. The vetter,
// which reads hostile bytes, gets a snapshot's file on disk only through a read-only descriptor, and
// is confined so that it opens no file at all, so not that one anew for writing (VetterConfinement.h);
// a sealed memory file no one can write: a vetter that its input took over cannot change the bytes
// the caller parses next. Code running as the same user can trace this process and change anything
// in it; marking processes not dumpable keeps such code out of their descriptors where it may not
// trace them, nothing more.
#pragma once

#include "EngineInternal.h"
#include "FrozenBytes.h"
#include "MemoryLedger.h"
#include "SnapshotDigest.h"
#include "VettingBudget.h"

#include <cstdint>
#include <functional>
#include <string>

namespace brelvo {

// What the vetter is given: a file to read, which it cannot write through the descriptor it gets (a
// read-only one, or one of a memory file sealed against writing), or the bytes themselves; and what
// it may spend on them.
struct VetterInput {
    int descriptor = -1;       // the file, when there is one
    FileDescriptor sealed;     // a sealed copy made for the request, which `descriptor` is then
    FrozenBytes carried;       // else the bytes, carried in the request
    VettingBudget budget;      // for the input's size and the bytes the vetter holds of it, or what was free
    MemoryClaim memory;        // the budget and the sealed copy, until the vetter has given them back
};

class InputSnapshot {
public:
    // Opens the input once, without blocking, so a pipe or device in a document's place cannot hold
    // the caller, takes it only when it is a regular file, and reads it through that one descriptor:
    // 411 no such file; 401 unreadable or not a regular file; 409 empty; 413 too large for memory
    // where it could not be copied to disk; 415 a small one whose copy, with its vetting, could not
    // fit the memory there is at all; 414 where its copy in memory, with its vetting, did not find
    // the memory free (MemoryLedger.h) within its time budget. A file that grows meanwhile is taken
    // at the size it had when opened; one cut short keeps the bytes it had. Where `earlier` is a snapshot on disk of
    // as many bytes, the input is compared with it rather than copied, and when it holds the same
    // bytes the earlier snapshot serves again: a large file analysed and then loaded is written out
    // once.
    static InputSnapshot Take(const std::string& path, const InputSnapshot* earlier = nullptr);

    const FrozenBytes& Bytes() const { return m_bytes; }
    std::uint64_t Size() const { return m_bytes.size; }
    const Digest& Fingerprint() const { return m_digest; }

    // Waits until its vetting fits in the ledger (414 when it does not within the input's time
    // budget; 415 when not even the least it may be given could fit) and claims it there, with its
    // budget cut to the room there is where that is less.
    VetterInput ForVetter() const;

    // Gives back the memory held for its vetting, as it passed before and is not vetted again.
    void ForgoVetting() const;

    // Another snapshot of the same bytes, as one on disk serves again; what its vetting may have stays
    // with this one.
    InputSnapshot(const InputSnapshot& other) : m_bytes(other.m_bytes), m_digest(other.m_digest) {}
    InputSnapshot(InputSnapshot&&) = default;
    InputSnapshot& operator=(const InputSnapshot&) = delete;
    InputSnapshot& operator=(InputSnapshot&&) = default;

private:
    InputSnapshot() = default;
    FrozenBytes m_bytes;
    Digest m_digest{};
    // From the moment a copy was kept in memory, what its vetting may have: the vetting takes it over.
    mutable MemoryClaim m_vettingMemory;
};

// For tests: runs on a sealed copy's descriptor after its bytes are written and before it is
// sealed, so a test can change it in between.
extern std::function<void(int descriptor)> g_beforeSealForTests;

}  // namespace brelvo
