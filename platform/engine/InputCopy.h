// Copies an input's bytes, extent by extent, into a sink: memory, a file, or a comparison with an
// earlier copy.
#pragma once

#include "SnapshotDigest.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace brelvo {

// Writes the size bytes at offset, however many writes that takes; false when they cannot be written.
bool WriteAll(int file, const unsigned char* bytes, std::size_t size, std::uint64_t offset);

// Where a copy of the input goes.
class CopySink {
public:
    virtual ~CopySink() = default;
    // The buffer to read count bytes into that belong at offset.
    virtual unsigned char* BufferFor(std::uint64_t offset, std::size_t count) = 0;
    // Takes in the count bytes just read into BufferFor's buffer; false when the sink cannot take
    // them (they cannot be kept, or differ from the bytes compared with), which ends the copy.
    virtual bool Accept(std::uint64_t offset, std::size_t count) = 0;
    // count zero bytes at offset: a hole in the input; false as for Accept.
    virtual bool AcceptHole(std::uint64_t offset, std::uint64_t count) = 0;
};

class MemorySink : public CopySink {
public:
    explicit MemorySink(unsigned char* bytes) : m_bytes(bytes) {}
    unsigned char* BufferFor(std::uint64_t offset, std::size_t) override { return m_bytes + offset; }
    bool Accept(std::uint64_t, std::size_t) override { return true; }
    bool AcceptHole(std::uint64_t offset, std::uint64_t count) override;

private:
    unsigned char* m_bytes;
};

// For tests: runs with the file's descriptor each time a file sink has written a chunk, so a test can
// make the writes that follow fail.
extern std::function<void(int file)> g_afterFileSinkChunkForTests;

class FileSink : public CopySink {
public:
    explicit FileSink(int file);
    bool HasBuffer() const { return m_buffer != nullptr; }
    unsigned char* BufferFor(std::uint64_t, std::size_t) override { return m_buffer.get(); }
    bool Accept(std::uint64_t offset, std::size_t count) override;
    bool AcceptHole(std::uint64_t, std::uint64_t) override { return true; }  // the file is given its size at the end

private:
    int m_file;
    std::unique_ptr<unsigned char[]> m_buffer;
};

// Keeps nothing: answers whether the input holds the bytes of a file that does, an earlier snapshot.
class CompareSink : public CopySink {
public:
    explicit CompareSink(int earlier);
    bool HasBuffers() const { return m_ours && m_theirs; }
    unsigned char* BufferFor(std::uint64_t, std::size_t) override { return m_ours.get(); }
    bool Accept(std::uint64_t offset, std::size_t count) override;
    bool AcceptHole(std::uint64_t offset, std::uint64_t count) override;

private:
    bool ReadExactly(std::uint64_t offset, std::size_t count);

    int m_earlier;
    std::unique_ptr<unsigned char[]> m_ours;
    std::unique_ptr<unsigned char[]> m_theirs;
};

// Copies the input's first size bytes into the sink, digesting them when asked; answers how many
// bytes there were (fewer when the input was cut short meanwhile), or nothing when the sink could not
// keep them. A large input is copied extent by extent, so its holes are neither read nor written.
std::optional<std::uint64_t> CopyInput(int input, std::uint64_t size, CopySink& sink, SnapshotDigest* digest);

}  // namespace brelvo
