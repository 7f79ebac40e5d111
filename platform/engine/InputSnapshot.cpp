#include "InputSnapshot.h"

#include "InputCopy.h"
#include "MemoryLedger.h"
#include "SnapshotFolder.h"
#include "UsableMemory.h"
#include "VetterProtocol.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <optional>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace brelvo {

std::function<void(int descriptor)> g_beforeSealForTests;

namespace {

constexpr int kAllSeals = F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL;

// Opened without blocking, as opening a pipe without a writer would wait for one; only a regular
// file, which no read can hold forever, is taken.
FileDescriptor OpenRegularFile(const std::string& path, std::uint64_t& size)
{
    FileDescriptor file(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (file.Get() < 0)
        throw EngineError{InputErrorCode(errno)};
    struct stat status {};
    if (fstat(file.Get(), &status) != 0 || !S_ISREG(status.st_mode))
        throw EngineError{kCannotRead};
    if (status.st_size <= 0)
        throw EngineError{kDamaged};
    size = static_cast<std::uint64_t>(status.st_size);
    return file;
}

// The largest file the process may write: a write past it fails (or ends a process that does not
// ignore SIGXFSZ), so no copy that large is attempted.
std::uint64_t FileSizeLimit()
{
    rlimit limit{};
    if (getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return UINT64_MAX;
    return limit.rlim_cur;
}

// Where an input is kept in memory, the caller holds it and so does the vetter, which a small one
// reaches through a sealed memory file, a third copy: all of them together get an eighth of the
// memory the process may use (where that cannot be told, small inputs alone are kept).
std::uint64_t CopiesInMemory(std::uint64_t size) { return size <= kLargestSmallInput ? 3 : 2; }

// What vetting an input kept in memory takes besides the caller's copy: the vetter's budget, with its
// own copy, and the sealed file a small one reaches it through.
VettingBudget BudgetInMemory(std::uint64_t size) { return BudgetFor(size, size); }
std::uint64_t SealedBytes(std::uint64_t size) { return size <= kLargestSmallInput ? size : 0; }

bool CopiesFitInMemory(std::uint64_t size)
{
    const std::uint64_t usable = UsableMemoryBytes();
    if (usable == 0)
        return size <= kLargestSmallInput;
    return size <= usable / 8 / CopiesInMemory(size);
}

// The file anew, read-only: a descriptor that cannot be used to write it, whatever the one it was
// made through may do. None where /proc does not lead back to that very file.
FileDescriptor ReadOnly(int file)
{
    FileDescriptor reopened(open(ProcPath(file).c_str(), O_RDONLY | O_CLOEXEC));
    struct stat original {}, again {};
    if (reopened.Get() < 0 || fstat(file, &original) != 0 || fstat(reopened.Get(), &again) != 0 ||
        original.st_dev != again.st_dev || original.st_ino != again.st_ino)
        return {};
    return reopened;
}

struct Copy {
    FrozenBytes bytes;
    Digest digest{};
    MemoryClaim vettingMemory;  // for a copy kept in memory
};

// An unnamed file in the snapshot folder; nothing when there is no such folder or file, or the copy
// could not be written (a full disk, say).
std::optional<Copy> CopyToDisk(int input, std::uint64_t size)
{
    if (size > FileSizeLimit())
        return std::nullopt;
    const FileDescriptor folder = OpenSnapshotFolder();
    if (folder.Get() < 0)
        return std::nullopt;
    const FileDescriptor writable(openat(folder.Get(), ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
    if (writable.Get() < 0)
        return std::nullopt;
    FileSink sink(writable.Get());
    SnapshotDigest digest;
    const std::optional<std::uint64_t> copied = sink.HasBuffer() ? CopyInput(input, size, sink, &digest) : std::nullopt;
    if (!copied || ftruncate(writable.Get(), static_cast<off_t>(*copied)) != 0)
        return std::nullopt;
    // Caller and vetter both read it through a descriptor that cannot write it.
    auto readOnly = std::make_shared<FileDescriptor>(ReadOnly(writable.Get()));
    if (readOnly->Get() < 0)
        return std::nullopt;
    Copy copy;
    copy.bytes.file = std::move(readOnly);
    copy.bytes.size = *copied;
    copy.digest = digest.Finish();
    return copy;
}

// The caller's copy of an input, counted in the ledger for as long as it lives. A large one is a
// mapping of its own, so that its memory goes back to the system the moment its claim does: freed
// into the heap it would stay with the process, where the allocator keeps a block that large once it
// has freed one, beyond anything the ledger counts.
class CopyInMemory {
public:
    CopyInMemory(MemoryClaim claim, std::uint64_t size) : m_claim(std::move(claim)), m_size(static_cast<std::size_t>(size))
    {
        if (size <= kLargestSmallInput) {
            m_bytes = new (std::nothrow) unsigned char[m_size];
            return;
        }
        void* mapped = mmap(nullptr, m_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        m_bytes = mapped == MAP_FAILED ? nullptr : static_cast<unsigned char*>(mapped);
        m_mapped = true;
    }
    CopyInMemory(const CopyInMemory&) = delete;
    CopyInMemory& operator=(const CopyInMemory&) = delete;
    ~CopyInMemory()
    {
        if (m_mapped && m_bytes)
            munmap(m_bytes, m_size);
        else
            delete[] m_bytes;
    }
    unsigned char* Bytes() const { return m_bytes; }

private:
    MemoryClaim m_claim;
    std::size_t m_size;
    unsigned char* m_bytes = nullptr;
    bool m_mapped = false;
};

Copy CopyToMemory(int input, std::uint64_t size)
{
    const bool large = size > kLargestSmallInput;
    const int tooLarge = large ? kTooLargeForMemory : kCannotRead;
    if (!CopiesFitInMemory(size))
        throw EngineError{tooLarge};
    // Taken only with the memory for the vetting that follows, as much of it as the room holds beside
    // the copies kept, which the vetting then takes over: copies waiting for their vetting never hold
    // the memory it needs, nor does one take what another's vetting was promised.
    const VettingBudget vetting = BudgetInMemory(size);
    MemoryNeed need;
    need.bytes = size + vetting.memoryBytes + SealedBytes(size);
    need.leastBytes = size + vetting.leastMemoryBytes + SealedBytes(size);
    need.forVetter = true;
    need.readNow = large;
    if (large)
        need.refusal = kTooLargeForMemory;  // kept in memory only for want of a copy on disk
    Copy copy;
    copy.vettingMemory = ClaimMemory(need, vetting::Clock::now() + vetting.wallTime);
    auto held = std::make_shared<CopyInMemory>(copy.vettingMemory.TakeForCopy(size), size);
    if (!held->Bytes())
        throw EngineError{tooLarge};
    MemorySink sink(held->Bytes());
    SnapshotDigest digest;
    copy.bytes.size = CopyInput(input, size, sink, &digest).value_or(0);
    copy.bytes.data = std::shared_ptr<const unsigned char>(held, held->Bytes());
    copy.digest = digest.Finish();
    return copy;
}

// Whether the sealed file holds exactly the bytes, as read once it is sealed.
bool HoldsExactly(int sealed, const FrozenBytes& bytes)
{
    struct stat status {};
    if (fstat(sealed, &status) != 0 || static_cast<std::uint64_t>(status.st_size) != bytes.size)
        return false;
    unsigned char held[16384];
    for (std::uint64_t compared = 0; compared < bytes.size; compared += sizeof(held)) {
        const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof(held), bytes.size - compared));
        if (ReadAt(sealed, held, count, compared) != static_cast<ssize_t>(count) ||
            std::memcmp(held, bytes.data.get() + compared, count) != 0)
            return false;
    }
    return true;
}

// A memory file holding the bytes, sealed against every change (writes, growing, shrinking and
// further seals), which no descriptor of it, however opened, can then make; none when it cannot be
// made, or was changed before its seal.
FileDescriptor SealedCopy(const FrozenBytes& bytes)
{
    if (bytes.size > FileSizeLimit())
        return {};
    FileDescriptor copy(memfd_create("brelvo-input", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    if (copy.Get() < 0 || !WriteAll(copy.Get(), bytes.data.get(), static_cast<std::size_t>(bytes.size), 0))
        return {};
    if (g_beforeSealForTests)
        g_beforeSealForTests(copy.Get());
    if (fcntl(copy.Get(), F_ADD_SEALS, kAllSeals) != 0 || !HoldsExactly(copy.Get(), bytes))
        return {};
    return copy;
}

}  // namespace

InputSnapshot InputSnapshot::Take(const std::string& path, const InputSnapshot* earlier)
{
    std::uint64_t size = 0;
    const FileDescriptor input = OpenRegularFile(path, size);
    if (size > kLargestSmallInput)
        ReadUsableMemoryNow();
    if (earlier && earlier->m_bytes.file && earlier->Size() == size) {
        CompareSink same(earlier->m_bytes.file->Get());
        if (same.HasBuffers() && CopyInput(input.Get(), size, same, nullptr) == size)
            return *earlier;
    }
    std::optional<Copy> copy;
    if (size > kLargestSmallInput)
        copy = CopyToDisk(input.Get(), size);
    if (!copy)
        copy = CopyToMemory(input.Get(), size);
    if (copy->bytes.size == 0)
        throw EngineError{kDamaged};
    InputSnapshot snapshot;
    snapshot.m_bytes = std::move(copy->bytes);
    snapshot.m_digest = copy->digest;
    snapshot.m_vettingMemory = std::move(copy->vettingMemory);
    return snapshot;
}

void InputSnapshot::ForgoVetting() const
{
    m_vettingMemory = {};
}

VetterInput InputSnapshot::ForVetter() const
{
    // A snapshot on disk is read at offsets; every other the vetter holds whole, read from the sealed
    // file or received, beside the caller's own copy.
    const bool held = !m_bytes.file;
    const std::uint64_t sealed = held ? SealedBytes(m_bytes.size) : 0;
    VetterInput input;
    input.budget = BudgetFor(m_bytes.size, held ? m_bytes.size : 0);
    MemoryNeed need;
    need.bytes = input.budget.memoryBytes + sealed;
    need.leastBytes = input.budget.leastMemoryBytes + sealed;
    need.heldAlready = held ? m_bytes.size : 0;
    need.forVetter = true;
    need.readNow = m_bytes.size > kLargestSmallInput;
    input.memory = ClaimMemory(need, vetting::Clock::now() + input.budget.wallTime, &m_vettingMemory);
    input.budget.memoryCut = input.memory.Bytes() < need.bytes;
    input.budget.memoryBytes = input.memory.Bytes() - sealed;
    if (m_bytes.file) {
        input.descriptor = m_bytes.file->Get();
        return input;
    }
    if (m_bytes.size <= kLargestSmallInput)
        input.sealed = SealedCopy(m_bytes);
    if (input.sealed.Get() >= 0)
        input.descriptor = input.sealed.Get();
    else
        input.carried = m_bytes;
    return input;
}

}  // namespace brelvo
