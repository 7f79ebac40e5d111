// The digest a snapshot's verdict is kept under: SHA-256 over the SHA-256 of each MiB of the bytes,
// then their count. Bytes that differ anywhere have another digest; a hole costs nothing to digest,
// so a huge sparse file is told apart from every other without reading its zeros.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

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
    void EndChunk();

    std::shared_ptr<QPDFCryptoImpl> m_chunk;
    std::shared_ptr<QPDFCryptoImpl> m_whole;
    std::size_t m_inChunk = 0;
    std::uint64_t m_total = 0;
};

}  // namespace brelvo
