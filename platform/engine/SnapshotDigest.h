// The digest a snapshot's verdict is kept under. Of bytes that fit in one chunk (1 MiB): SHA-256 of
// the bytes and their count. Of more: SHA-256 of each chunk's SHA-256 and the count. Bytes that
// differ anywhere have another digest; a hole costs nothing to digest, as every chunk of zeros has
// the same one, so a huge sparse file is told apart from every other without reading its zeros.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

class QPDFCryptoImpl;

namespace brelvo {

using Digest = std::array<unsigned char, 32>;

class SnapshotDigest {
public:
    static constexpr std::size_t kChunk = std::size_t{1} << 20;

    SnapshotDigest();
    ~SnapshotDigest();
    SnapshotDigest(const SnapshotDigest&) = delete;
    SnapshotDigest& operator=(const SnapshotDigest&) = delete;

    void Add(const unsigned char* bytes, std::size_t size);
    // As many zero bytes: a hole in the file.
    void AddZeros(std::uint64_t count);
    Digest Finish();

private:
    // Ends a full chunk once more bytes follow it: only then is the digest one of chunks.
    void EndFullChunk();
    void AddToWhole(const std::string& chunkDigest);

    std::shared_ptr<QPDFCryptoImpl> m_chunk;
    std::shared_ptr<QPDFCryptoImpl> m_whole;  // made with the second chunk
    std::size_t m_inChunk = 0;
    std::uint64_t m_total = 0;
};

}  // namespace brelvo
