/*
 * Copies an input in chunks of up to 1 MiB through ReadAt, asking the sink for a buffer before
 * each read and handing it the bytes read through Accept. For inputs above kLargestSmallInput,
 * SEEK_DATA and SEEK_HOLE find the extents, and gaps go to AcceptHole unread. The digest sees
 * holes as zeros, so it equals the digest of the plain bytes. MemorySink reads straight into
 * place, FileSink writes each chunk out, and CompareSink checks each chunk against the earlier
 * file.
 */
#include "InputCopy.h"

#include "EngineInternal.h"
#include "FrozenBytes.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

namespace brelvo {

std::function<void(int file)> g_afterFileSinkChunkForTests;

namespace {

constexpr std::size_t kCopyAtOnce = std::size_t{1} << 20;

}  // namespace

bool WriteAll(int file, const unsigned char* bytes, std::size_t size, std::uint64_t offset)
{
    for (std::size_t written = 0; written < size;) {
        const ssize_t now = pwrite(file, bytes + written, size - written, static_cast<off_t>(offset + written));
        if (now < 0 && errno == EINTR)
            continue;
        // A write of zero bytes also fails, since looping on it would make no progress.
        if (now <= 0)
            return false;
        written += static_cast<std::size_t>(now);
    }
    return true;
}

bool MemorySink::AcceptHole(std::uint64_t offset, std::uint64_t count)
{
    // Bytes in a hole are never read, so they are zeroed here to match what the input reads as
    // there.
    std::memset(m_bytes + offset, 0, static_cast<std::size_t>(count));
    return true;
}

// The buffer may be null; HasBuffer must be checked before copying.
FileSink::FileSink(int file) : m_file(file), m_buffer(new (std::nothrow) unsigned char[kCopyAtOnce]) {}

bool FileSink::Accept(std::uint64_t offset, std::size_t count)
{
    const bool written = WriteAll(m_file, m_buffer.get(), count, offset);
    if (g_afterFileSinkChunkForTests)
        g_afterFileSinkChunkForTests(m_file);
    return written;
}

CompareSink::CompareSink(int earlier)
    : m_earlier(earlier), m_ours(new (std::nothrow) unsigned char[kCopyAtOnce]),
      m_theirs(new (std::nothrow) unsigned char[kCopyAtOnce])
{
}

bool CompareSink::Accept(std::uint64_t offset, std::size_t count)
{
    return ReadExactly(offset, count) && std::memcmp(m_ours.get(), m_theirs.get(), count) == 0;
}

bool CompareSink::AcceptHole(std::uint64_t offset, std::uint64_t count)
{
    const off_t data = lseek(m_earlier, static_cast<off_t>(offset), SEEK_DATA);
    // No data at or after offset, or data only from offset+count on: hole at 4096 for 8192,
    // earlier data at 16384 ≥ 12288, matches.
    if ((data < 0 && errno == ENXIO) || (data >= 0 && static_cast<std::uint64_t>(data) >= offset + count))
        return true;  // a hole there too
    // Otherwise the earlier file has data there, which must read as all zeros.
    for (std::uint64_t done = 0; done < count;) {
        const auto now = static_cast<std::size_t>(std::min<std::uint64_t>(kCopyAtOnce, count - done));
        if (!ReadExactly(offset + done, now) ||
            std::any_of(m_theirs.get(), m_theirs.get() + now, [](unsigned char byte) { return byte != 0; }))
            return false;
        done += now;
    }
    return true;
}

bool CompareSink::ReadExactly(std::uint64_t offset, std::size_t count)
{
    // A short read at the earlier file's end counts as different bytes.
    return ReadAt(m_earlier, m_theirs.get(), count, offset) == static_cast<ssize_t>(count);
}

std::optional<std::uint64_t> CopyInput(int input, std::uint64_t size, CopySink& sink, SnapshotDigest* digest)
{
    std::uint64_t at = 0;
    while (at < size) {
        std::uint64_t dataStart = at;
        std::uint64_t dataEnd = size;
        // Small inputs are one extent from 0 to size, with no seeks.
        if (size > kLargestSmallInput) {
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
            if (!sink.AcceptHole(at, dataStart - at))
                return std::nullopt;
            if (digest)
                digest->AddZeros(dataStart - at);
            at = dataStart;
        }
        while (at < dataEnd) {
            const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(kCopyAtOnce, dataEnd - at));
            unsigned char* buffer = sink.BufferFor(at, count);
            const ssize_t now = ReadAt(input, buffer, count, at);
            // A read error throws, unlike a sink refusal, which answers nothing.
            if (now < 0)
                throw EngineError{kCannotRead};
            if (now == 0)
                return at;  // cut short since it was opened
            const auto got = static_cast<std::size_t>(now);
            if (digest)
                digest->Add(buffer, got);
            // Only the bytes actually read are passed on; a short read continues from at+got.
            if (!sink.Accept(at, got))
                return std::nullopt;
            at += got;
        }
    }
    return at;
}

}  // namespace brelvo
