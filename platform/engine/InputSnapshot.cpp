#include "InputSnapshot.h"

#include <qpdf/Buffer.hh>
#include <qpdf/BufferInputSource.hh>
#include <qpdf/QPDFCryptoImpl.hh>
#include <qpdf/QPDFCryptoProvider.hh>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace brelvo {
namespace {

constexpr std::size_t kReadAtOnce = std::size_t{1} << 20;
// Beyond this a snapshot goes straight into its sealed file: a second copy would cost as much as
// reading it, and letting go of a mapping costs every thread of the process a moment.
constexpr std::size_t kLargestOnTheHeap = std::size_t{1} << 20;
constexpr int kAllSeals = F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL;

// libqpdf's own source over borrowed memory, holding what it borrows. The buffer object it deletes
// only points into the bytes.
class FrozenSource : public BufferInputSource {
public:
    FrozenSource(const std::string& name, const FrozenBytes& bytes)
        : BufferInputSource(name, new Buffer(const_cast<unsigned char*>(bytes.data.get()), bytes.size), true),
          m_bytes(bytes)
    {
    }

private:
    FrozenBytes m_bytes;
};

// Opened without blocking, as opening a pipe without a writer would wait for one; only a regular
// file, which no read can hold forever, is taken.
FileDescriptor OpenRegularFile(const std::string& path, std::size_t& size)
{
    FileDescriptor file(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (file.Get() < 0)
        throw EngineError{InputErrorCode(errno)};
    struct stat status {};
    if (fstat(file.Get(), &status) != 0 || !S_ISREG(status.st_mode))
        throw EngineError{kCannotRead};
    if (status.st_size <= 0)
        throw EngineError{kDamaged};
    size = static_cast<std::size_t>(status.st_size);
    return file;
}

// Reads up to size bytes into the buffer, hashing them on the way; answers how many there were.
std::size_t ReadAndHash(int from, unsigned char* bytes, std::size_t size, QPDFCryptoImpl& hash)
{
    std::size_t read = 0;
    while (read < size) {
        const ssize_t now = pread(from, bytes + read, std::min(kReadAtOnce, size - read), static_cast<off_t>(read));
        if (now < 0 && errno == EINTR)
            continue;
        if (now < 0)
            throw EngineError{kCannotRead};
        if (now == 0)
            break;  // a file cut short since it was opened: its bytes up to here
        hash.SHA2_update(bytes + read, static_cast<std::size_t>(now));
        read += static_cast<std::size_t>(now);
    }
    return read;
}

FileDescriptor NewMemoryFile()
{
    FileDescriptor file(memfd_create("brelvo-input", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    if (file.Get() < 0)
        throw EngineError{kCannotRead};
    return file;
}

// Reads up to size bytes into the memory file, hashing them; answers how many there were.
std::size_t ReadIntoMemoryFile(int from, int memoryFile, std::size_t size, QPDFCryptoImpl& hash)
{
    // Reserved first, so running out of memory fails here rather than faulting on a page later.
    if (fallocate(memoryFile, 0, 0, static_cast<off_t>(size)) != 0)
        throw EngineError{kCannotRead};
    void* mapped = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, memoryFile, 0);
    if (mapped == MAP_FAILED)
        throw EngineError{kCannotRead};
    std::size_t read = 0;
    try {
        read = ReadAndHash(from, static_cast<unsigned char*>(mapped), size, hash);
    } catch (...) {
        munmap(mapped, size);
        throw;
    }
    munmap(mapped, size);  // a writable mapping would keep the file from being sealed
    if (read < size && ftruncate(memoryFile, static_cast<off_t>(read)) != 0)
        throw EngineError{kCannotRead};
    return read;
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

FrozenBytes MapSealedFile(int descriptor, std::size_t size)
{
    FrozenBytes bytes;
    void* address = size ? mmap(nullptr, size, PROT_READ, MAP_SHARED, descriptor, 0) : MAP_FAILED;
    if (address == MAP_FAILED)
        return bytes;
    bytes.data = std::shared_ptr<const unsigned char>(
        static_cast<const unsigned char*>(address),
        [size](const unsigned char* mapped) { munmap(const_cast<unsigned char*>(mapped), size); });
    bytes.size = size;
    return bytes;
}

std::shared_ptr<InputSource> SourceOver(const FrozenBytes& bytes, const std::string& description)
{
    return std::make_shared<FrozenSource>(description, bytes);
}

InputSnapshot InputSnapshot::Take(const std::string& path)
{
    std::size_t size = 0;
    const FileDescriptor input = OpenRegularFile(path, size);
    const std::shared_ptr<QPDFCryptoImpl> hash = QPDFCryptoProvider::getImpl();
    hash->SHA2_init(256);
    InputSnapshot snapshot;
    if (size <= kLargestOnTheHeap) {
        std::shared_ptr<unsigned char[]> bytes(new (std::nothrow) unsigned char[size]);
        if (!bytes)
            throw EngineError{kCannotRead};
        snapshot.m_bytes.size = ReadAndHash(input.Get(), bytes.get(), size, *hash);
        snapshot.m_bytes.data = std::shared_ptr<const unsigned char>(bytes, bytes.get());
    } else {
        snapshot.m_sealed = NewMemoryFile();
        const std::size_t read = ReadIntoMemoryFile(input.Get(), snapshot.m_sealed.Get(), size, *hash);
        if (read > 0 && (fcntl(snapshot.m_sealed.Get(), F_ADD_SEALS, kAllSeals) != 0 ||
                         !(snapshot.m_bytes = MapSealedFile(snapshot.m_sealed.Get(), read)).data))
            throw EngineError{kCannotRead};
    }
    if (snapshot.m_bytes.size == 0)
        throw EngineError{kDamaged};
    hash->SHA2_finalize();
    const std::string digest = hash->SHA2_digest();
    if (digest.size() != snapshot.m_digest.size())
        throw EngineError{kCannotRead};
    std::memcpy(snapshot.m_digest.data(), digest.data(), digest.size());
    return snapshot;
}

FileDescriptor InputSnapshot::SealedCopy() const
{
    if (m_sealed.Get() >= 0) {
        FileDescriptor copy(fcntl(m_sealed.Get(), F_DUPFD_CLOEXEC, 0));
        if (copy.Get() < 0)
            throw EngineError{kCannotRead};
        return copy;
    }
    FileDescriptor copy = NewMemoryFile();
    for (std::size_t written = 0; written < m_bytes.size;) {
        const ssize_t now = write(copy.Get(), m_bytes.data.get() + written, m_bytes.size - written);
        if (now < 0 && errno == EINTR)
            continue;
        if (now <= 0)
            throw EngineError{kCannotRead};
        written += static_cast<std::size_t>(now);
    }
    if (fcntl(copy.Get(), F_ADD_SEALS, kAllSeals) != 0)
        throw EngineError{kCannotRead};
    return copy;
}

}  // namespace brelvo
