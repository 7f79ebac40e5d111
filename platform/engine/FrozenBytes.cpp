/*
 * Gives libqpdf an input source over frozen bytes, held either in memory or as an open file read
 * at offsets. SourceOver picks MemorySource for loaded bytes, wrapping them without copying, and
 * FileSource otherwise, which serves small reads from a 64 KiB window and passes large ones
 * straight to ReadAt. Each source stores its own FrozenBytes beside its reading state. ReadWhole
 * loads a descriptor into memory for the first kind; ReadAt is where bytes leave the file,
 * retrying interrupted reads in 1 MiB pieces.
 */
#include "FrozenBytes.h"

#include <qpdf/Buffer.hh>
#include <qpdf/BufferInputSource.hh>
#include <qpdf/QPDFSystemError.hh>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <stdexcept>
#include <unistd.h>

namespace brelvo {
namespace {

// The most one pread is asked for at a time.
constexpr std::size_t kReadAtOnce = std::size_t{1} << 20;

// libqpdf's own source over borrowed memory, holding what it borrows. The buffer object it deletes
// only points into the bytes.
class MemorySource : public BufferInputSource {
public:
    // The true flag makes the source delete the Buffer; the Buffer only wraps the pointer, so the
    // bytes stay with m_bytes.
    MemorySource(const std::string& name, const FrozenBytes& bytes)
        : BufferInputSource(name, new Buffer(const_cast<unsigned char*>(bytes.data.get()), bytes.size), true),
          m_bytes(bytes)
    {
    }

private:
    FrozenBytes m_bytes;
};

// Reads the file at offsets through a buffer of its own: libqpdf's tokenizer asks for a few dozen
// bytes at a time, stream data for many at once.
class FileSource : public InputSource {
public:
    // The size is fixed from the frozen length; the file is never asked its length again.
    FileSource(const std::string& name, const FrozenBytes& bytes)
        : m_name(name), m_bytes(bytes), m_size(static_cast<qpdf_offset_t>(bytes.size)),
          m_buffer(std::make_unique<char[]>(kBufferSize))
    {
    }

    const std::string& getName() const override { return m_name; }
    qpdf_offset_t tell() override { return m_offset; }
    void rewind() override { m_offset = 0; }
    // Steps back one byte without checking which byte it was, and never below zero.
    void unreadCh(char) override
    {
        if (m_offset > 0)
            --m_offset;
    }

    void seek(qpdf_offset_t offset, int whence) override
    {
        qpdf_offset_t base = 0;
        if (whence == SEEK_END)
            base = m_size;
        else if (whence == SEEK_CUR)
            base = m_offset;
        else if (whence != SEEK_SET)
            throw std::logic_error(m_name + ": invalid argument to seek");
        // Rejects any target below zero, so SEEK_CUR -10 at offset 4 throws; offsets past the end
        // are allowed and read as end of file.
        if (offset < -base)
            throw std::runtime_error(m_name + ": seek before beginning of file");
        m_offset = base + offset;
    }

    size_t read(char* into, size_t length) override
    {
        // At or past the end, the end is recorded as where the read happened and nothing is
        // returned.
        if (m_offset >= m_size) {
            last_offset = m_size;
            return 0;
        }
        last_offset = m_offset;
        if (length == 0)
            return 0;
        // Clamped to what remains: 100 bytes asked 30 before the end become 30.
        length = static_cast<size_t>(std::min<qpdf_offset_t>(static_cast<qpdf_offset_t>(length), m_size - m_offset));
        size_t got = 0;
        // Reads at least as large as the window bypass it.
        if (length >= kBufferSize) {
            got = ReadAt(m_offset, into, length);
        } else {
            // Refills the window from the offset whenever the request is not wholly inside it; the
            // copy can still be short if the file gives fewer bytes than its frozen size.
            if (m_offset < m_bufferStart || m_offset + static_cast<qpdf_offset_t>(length) > BufferEnd())
                Fill(m_offset);
            got = std::min(length, static_cast<size_t>(BufferEnd() - m_offset));
            std::memcpy(into, m_buffer.get() + (m_offset - m_bufferStart), got);
        }
        m_offset += static_cast<qpdf_offset_t>(got);
        return got;
    }

    // Leaves the offset after the next run of CR and LF characters; answers where the run began, or
    // the end of the file when there is none.
    qpdf_offset_t findAndSkipNextEOL() override
    {
        if (m_offset >= m_size) {
            m_offset = m_size;
            last_offset = m_size;
            return m_size;
        }
        // found stays -1 while scanning for the first CR or LF, then holds where that run began
        // while the run is skipped, possibly across refills.
        qpdf_offset_t found = -1;
        while (m_offset < m_size) {
            if (m_offset < m_bufferStart || m_offset >= BufferEnd()) {
                Fill(m_offset);
                if (m_offset >= BufferEnd())
                    break;  // the file ends early
            }
            const char* from = m_buffer.get() + (m_offset - m_bufferStart);
            const auto left = static_cast<size_t>(BufferEnd() - m_offset);
            if (found < 0) {
                const char* end = from + left;
                const void* lineFeed = std::memchr(from, '\n', left);
                if (lineFeed)
                    end = static_cast<const char*>(lineFeed);
                // CR is searched only before the first LF, so the earlier of the two ends the
                // scan.
                const void* carriageReturn = std::memchr(from, '\r', static_cast<size_t>(end - from));
                if (carriageReturn)
                    end = static_cast<const char*>(carriageReturn);
                m_offset += end - from;
                // Stopping inside the window means an end-of-line byte sits at m_offset; otherwise
                // the whole window was plain text and the next pass refills.
                if (end - from < static_cast<qpdf_offset_t>(left))
                    found = m_offset;
                continue;
            }
            const char* end = from;
            while (end < from + left && (*end == '\r' || *end == '\n'))
                ++end;
            m_offset += end - from;
            // A byte other than CR or LF inside the window ends the run, and the offset now points
            // at it.
            if (end < from + left)
                return found;
        }
        if (found >= 0)
            return found;
        // No end of line anywhere: both the offset and the answer are the file's end.
        m_offset = m_size;
        return m_size;
    }

private:
    static constexpr size_t kBufferSize = size_t{64} << 10;

    qpdf_offset_t BufferEnd() const { return m_bufferStart + static_cast<qpdf_offset_t>(m_bufferLength); }

    void Fill(qpdf_offset_t offset)
    {
        m_bufferStart = offset;
        // Zeroed first so that a throwing ReadAt leaves an empty window rather than one stale for
        // the new start.
        m_bufferLength = 0;
        m_bufferLength = ReadAt(offset, m_buffer.get(),
                                static_cast<size_t>(std::min<qpdf_offset_t>(kBufferSize, m_size - offset)));
    }

    size_t ReadAt(qpdf_offset_t offset, char* into, size_t length)
    {
        const ssize_t got = brelvo::ReadAt(m_bytes.file->Get(), into, length, static_cast<std::uint64_t>(offset));
        // Reported as a system error carrying errno, which ClassifyCurrentException maps through
        // InputErrorCode.
        if (got < 0)
            throw QPDFSystemError(m_name + ": read", errno);
        return static_cast<size_t>(got);
    }

    std::string m_name;
    FrozenBytes m_bytes;
    qpdf_offset_t m_size;
    qpdf_offset_t m_offset = 0;
    std::unique_ptr<char[]> m_buffer;
    qpdf_offset_t m_bufferStart = 0;
    size_t m_bufferLength = 0;
};

}  // namespace

ssize_t ReadAt(int descriptor, void* into, std::size_t count, std::uint64_t offset)
{
    std::size_t got = 0;
    // Reads until count bytes arrive, retrying EINTR; a zero read ends early, so 10 bytes asked
    // where 6 remain gives 6.
    while (got < count) {
        const ssize_t now = pread(descriptor, static_cast<char*>(into) + got, std::min(count - got, kReadAtOnce),
                                  static_cast<off_t>(offset + got));
        if (now < 0 && errno == EINTR)
            continue;
        if (now < 0)
            return -1;
        if (now == 0)
            break;
        got += static_cast<std::size_t>(now);
    }
    return static_cast<ssize_t>(got);
}

FrozenBytes ReadWhole(int descriptor, std::uint64_t size)
{
    // A failed allocation leaves bytes null and is reported as kCannotRead, like a failed read.
    std::shared_ptr<unsigned char[]> bytes(new (std::nothrow) unsigned char[static_cast<std::size_t>(size)]);
    const ssize_t read = bytes ? ReadAt(descriptor, bytes.get(), static_cast<std::size_t>(size), 0) : -1;
    if (read < 0)
        throw EngineError{kCannotRead};
    FrozenBytes frozen;
    // Shares ownership of the array while exposing its first byte as const.
    frozen.data = std::shared_ptr<const unsigned char>(bytes, bytes.get());
    // The size is what was actually read, which is less than asked if the file ends sooner.
    frozen.size = static_cast<std::uint64_t>(read);
    return frozen;
}

std::shared_ptr<InputSource> SourceOver(const FrozenBytes& bytes, const std::string& description)
{
    // Loaded bytes are served from memory; otherwise every read goes to the file.
    if (bytes.data)
        return std::make_shared<MemorySource>(description, bytes);
    return std::make_shared<FileSource>(description, bytes);
}

}  // namespace brelvo
