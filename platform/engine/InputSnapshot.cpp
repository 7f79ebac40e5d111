#include "InputSnapshot.h"

#include "ProcessMemory.h"
#include "SnapshotFolder.h"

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

constexpr std::size_t kCopyAtOnce = std::size_t{1} << 20;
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

// Caller and vetter may each hold a copy this large, together a quarter of the machine.
std::uint64_t LargestCopyInMemory()
{
    const std::uint64_t machine = MachineMemoryBytes();
    return machine > 0 ? machine / 8 : kLargestReadWhole;
}

bool WriteAll(int file, const unsigned char* bytes, std::size_t size, std::uint64_t offset)
{
    for (std::size_t written = 0; written < size;) {
        const ssize_t now = pwrite(file, bytes + written, size - written, static_cast<off_t>(offset + written));
        if (now < 0 && errno == EINTR)
            continue;
        if (now <= 0)
            return false;
        written += static_cast<std::size_t>(now);
    }
    return true;
}

// Where a copy of the input goes.
class CopySink {
public:
    virtual ~CopySink() = default;
    // Room to read count bytes into that belong at offset.
    virtual unsigned char* Room(std::uint64_t offset, std::size_t count) = 0;
    // Keeps the count bytes just read into Room; false when they cannot be kept.
    virtual bool Keep(std::uint64_t offset, std::size_t count) = 0;
    // count zero bytes at offset: a hole in the input; false when they cannot be kept.
    virtual bool Hole(std::uint64_t offset, std::uint64_t count) = 0;
};

class MemorySink : public CopySink {
public:
    explicit MemorySink(unsigned char* bytes) : m_bytes(bytes) {}
    unsigned char* Room(std::uint64_t offset, std::size_t) override { return m_bytes + offset; }
    bool Keep(std::uint64_t, std::size_t) override { return true; }
    bool Hole(std::uint64_t offset, std::uint64_t count) override
    {
        std::memset(m_bytes + offset, 0, static_cast<std::size_t>(count));
        return true;
    }

private:
    unsigned char* m_bytes;
};

class FileSink : public CopySink {
public:
    explicit FileSink(int file) : m_file(file), m_buffer(new (std::nothrow) unsigned char[kCopyAtOnce]) {}
    bool HasRoom() const { return m_buffer != nullptr; }
    unsigned char* Room(std::uint64_t, std::size_t) override { return m_buffer.get(); }
    bool Keep(std::uint64_t offset, std::size_t count) override
    {
        return WriteAll(m_file, m_buffer.get(), count, offset);
    }
    bool Hole(std::uint64_t, std::uint64_t) override { return true; }  // the file is given its size at the end

private:
    int m_file;
    std::unique_ptr<unsigned char[]> m_buffer;
};

// Keeps nothing: answers whether the input holds the bytes of a file that does, an earlier snapshot.
class CompareSink : public CopySink {
public:
    explicit CompareSink(int earlier)
        : m_earlier(earlier), m_ours(new (std::nothrow) unsigned char[kCopyAtOnce]),
          m_theirs(new (std::nothrow) unsigned char[kCopyAtOnce])
    {
    }
    bool HasRoom() const { return m_ours && m_theirs; }
    unsigned char* Room(std::uint64_t, std::size_t) override { return m_ours.get(); }
    bool Keep(std::uint64_t offset, std::size_t count) override
    {
        return ReadExactly(offset, count) && std::memcmp(m_ours.get(), m_theirs.get(), count) == 0;
    }
    bool Hole(std::uint64_t offset, std::uint64_t count) override
    {
        const off_t data = lseek(m_earlier, static_cast<off_t>(offset), SEEK_DATA);
        if ((data < 0 && errno == ENXIO) || (data >= 0 && static_cast<std::uint64_t>(data) >= offset + count))
            return true;  // a hole there too
        for (std::uint64_t done = 0; done < count;) {
            const auto now = static_cast<std::size_t>(std::min<std::uint64_t>(kCopyAtOnce, count - done));
            if (!ReadExactly(offset + done, now) ||
                std::any_of(m_theirs.get(), m_theirs.get() + now, [](unsigned char byte) { return byte != 0; }))
                return false;
            done += now;
        }
        return true;
    }

private:
    bool ReadExactly(std::uint64_t offset, std::size_t count)
    {
        return ReadAt(m_earlier, m_theirs.get(), count, offset) == static_cast<ssize_t>(count);
    }

    int m_earlier;
    std::unique_ptr<unsigned char[]> m_ours;
    std::unique_ptr<unsigned char[]> m_theirs;
};

// Copies the input's first size bytes into the sink, digesting them when asked; answers how many
// bytes there were (fewer when the input was cut short meanwhile), or nothing when the sink could not
// keep them. A large input is copied extent by extent, so its holes are neither read nor written.
std::optional<std::uint64_t> CopyInput(int input, std::uint64_t size, CopySink& sink, SnapshotDigest* digest)
{
    std::uint64_t at = 0;
    while (at < size) {
        std::uint64_t dataStart = at;
        std::uint64_t dataEnd = size;
        if (size > kLargestReadWhole) {
            const off_t data = lseek(input, static_cast<off_t>(at), SEEK_DATA);
            if (data >= 0)
                dataStart = std::min(size, static_cast<std::uint64_t>(data));
            else if (errno == ENXIO)
                dataStart = size;  // no data from here on (where holes are unknown, it is all data)
            if (dataStart < size) {
                const off_t hole = lseek(input, static_cast<off_t>(dataStart), SEEK_HOLE);
                if (hole >= 0)
                    dataEnd = std::max(dataStart + 1, std::min(size, static_cast<std::uint64_t>(hole)));
            } else {
                struct stat now {};
                if (fstat(input, &now) == 0 && static_cast<std::uint64_t>(now.st_size) < size)
                    size = std::max(at, static_cast<std::uint64_t>(now.st_size));  // cut short meanwhile
                dataStart = size;
            }
        }
        if (dataStart > at) {
            if (!sink.Hole(at, dataStart - at))
                return std::nullopt;
            if (digest)
                digest->AddZeros(dataStart - at);
            at = dataStart;
        }
        while (at < dataEnd) {
            const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(kCopyAtOnce, dataEnd - at));
            unsigned char* room = sink.Room(at, count);
            const ssize_t now = ReadAt(input, room, count, at);
            if (now < 0)
                throw EngineError{kCannotRead};
            if (now == 0)
                return at;  // cut short since it was opened
            const auto got = static_cast<std::size_t>(now);
            if (digest)
                digest->Add(room, got);
            if (!sink.Keep(at, got))
                return std::nullopt;
            at += got;
        }
    }
    return at;
}

struct Copy {
    FrozenBytes bytes;
    Digest digest{};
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
    auto file = std::make_shared<FileDescriptor>(openat(folder.Get(), ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
    if (file->Get() < 0)
        return std::nullopt;
    FileSink sink(file->Get());
    SnapshotDigest digest;
    const std::optional<std::uint64_t> copied = sink.HasRoom() ? CopyInput(input, size, sink, &digest) : std::nullopt;
    if (!copied || ftruncate(file->Get(), static_cast<off_t>(*copied)) != 0)
        return std::nullopt;
    Copy copy;
    copy.bytes.file = std::move(file);
    copy.bytes.size = *copied;
    copy.digest = digest.Finish();
    return copy;
}

Copy CopyToMemory(int input, std::uint64_t size)
{
    const int tooLarge = size > kLargestReadWhole ? kTooLargeForMemory : kCannotRead;
    if (size > LargestCopyInMemory())
        throw EngineError{tooLarge};
    std::shared_ptr<unsigned char[]> bytes(new (std::nothrow) unsigned char[static_cast<std::size_t>(size)]);
    if (!bytes)
        throw EngineError{tooLarge};
    MemorySink sink(bytes.get());
    SnapshotDigest digest;
    Copy copy;
    copy.bytes.size = CopyInput(input, size, sink, &digest).value_or(0);
    copy.bytes.data = std::shared_ptr<const unsigned char>(bytes, bytes.get());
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
// further seals); no descriptor when it cannot be made, or was changed before its seal.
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

int InputErrorCode(int error)
{
    switch (error) {
    case ENOENT:
    case ENOTDIR:
    case ENAMETOOLONG:
        return kNoSuchFile;
    default:
        return kCannotRead;
    }
}

InputSnapshot InputSnapshot::Take(const std::string& path, const InputSnapshot* earlier)
{
    std::uint64_t size = 0;
    const FileDescriptor input = OpenRegularFile(path, size);
    if (earlier && earlier->m_bytes.file && earlier->Size() == size) {
        CompareSink same(earlier->m_bytes.file->Get());
        if (same.HasRoom() && CopyInput(input.Get(), size, same, nullptr) == size)
            return *earlier;
    }
    std::optional<Copy> copy;
    if (size > kLargestReadWhole)
        copy = CopyToDisk(input.Get(), size);
    if (!copy)
        copy = CopyToMemory(input.Get(), size);
    if (copy->bytes.size == 0)
        throw EngineError{kDamaged};
    InputSnapshot snapshot;
    snapshot.m_bytes = std::move(copy->bytes);
    snapshot.m_digest = copy->digest;
    return snapshot;
}

VetterInput InputSnapshot::ForVetter() const
{
    VetterInput input;
    if (m_bytes.file) {
        input.descriptor = m_bytes.file->Get();
        return input;
    }
    if (m_bytes.size <= kLargestReadWhole)
        input.sealed = SealedCopy(m_bytes);
    if (input.sealed.Get() >= 0)
        input.descriptor = input.sealed.Get();
    else
        input.carried = m_bytes;
    return input;
}

}  // namespace brelvo
