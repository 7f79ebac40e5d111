/*
 * Computes the snapshot digest as bytes arrive: they go into a per-chunk SHA-256, and a full
 * chunk's digest moves into a second, whole-file SHA-256 only once more bytes follow it. Holes
 * given to AddZeros skip hashing a megabyte of zeros wherever an aligned whole chunk of them
 * cannot be the only chunk, reusing one cached digest instead. Finish appends the byte count to
 * whichever hash is outermost.
 */
#include "SnapshotDigest.h"

#include <qpdf/QPDFCryptoImpl.hh>
#include <qpdf/QPDFCryptoProvider.hh>

#include <algorithm>
#include <cstring>
#include <string>

namespace brelvo {
namespace {

// Zeros are hashed from one static 64 KiB buffer, 16 passes to a chunk.
constexpr std::size_t kZerosAtOnce = std::size_t{64} << 10;
const unsigned char kZeros[kZerosAtOnce] = {};

std::shared_ptr<QPDFCryptoImpl> NewSha256()
{
    std::shared_ptr<QPDFCryptoImpl> hash = QPDFCryptoProvider::getImpl();
    hash->SHA2_init(256);
    return hash;
}

std::string Final(QPDFCryptoImpl& hash)
{
    hash.SHA2_finalize();
    return hash.SHA2_digest();
}

// The digest of a whole chunk of zeros, which every hole chunk shares.
const std::string& ZeroChunkDigest()
{
    static const std::string digest = [] {
        const std::shared_ptr<QPDFCryptoImpl> hash = NewSha256();
        for (std::size_t done = 0; done < SnapshotDigest::kChunk; done += kZerosAtOnce)
            hash->SHA2_update(kZeros, kZerosAtOnce);
        return Final(*hash);
    }();
    return digest;
}

}  // namespace

SnapshotDigest::SnapshotDigest() : m_chunk(NewSha256()) {}

SnapshotDigest::~SnapshotDigest() = default;

void SnapshotDigest::Add(const unsigned char* bytes, std::size_t size)
{
    while (size > 0) {
        EndFullChunk();
        const std::size_t now = std::min(size, kChunk - m_inChunk);
        m_chunk->SHA2_update(bytes, now);
        bytes += now;
        size -= now;
        m_inChunk += now;
        m_total += now;
    }
}

void SnapshotDigest::AddZeros(std::uint64_t count)
{
    while (count > 0) {
        EndFullChunk();
        // A whole chunk of zeros that is sure to be one of several.
        if (m_inChunk == 0 && count >= kChunk && (m_total > 0 || count > kChunk)) {
            AddToWhole(ZeroChunkDigest());
            m_total += kChunk;
            count -= kChunk;
            continue;
        }
        const auto now = static_cast<std::size_t>(std::min<std::uint64_t>(
            {count, kZerosAtOnce, static_cast<std::uint64_t>(kChunk - m_inChunk)}));
        Add(kZeros, now);
        count -= now;
    }
}

void SnapshotDigest::EndFullChunk()
{
    if (m_inChunk < kChunk)
        return;
    AddToWhole(Final(*m_chunk));
    m_chunk->SHA2_init(256);
    m_inChunk = 0;
}

void SnapshotDigest::AddToWhole(const std::string& chunkDigest)
{
    if (!m_whole)
        m_whole = NewSha256();
    m_whole->SHA2_update(reinterpret_cast<const unsigned char*>(chunkDigest.data()), chunkDigest.size());
}

Digest SnapshotDigest::Finish()
{
    // Eight bytes, least significant first: a count of 3 MiB (0x300000) gives 00 00 30 00 00 00 00
    // 00.
    unsigned char count[8];
    for (int byte = 0; byte < 8; ++byte)
        count[byte] = static_cast<unsigned char>(m_total >> (8 * byte));
    std::string digest;
    if (!m_whole) {
        m_chunk->SHA2_update(count, sizeof(count));
        digest = Final(*m_chunk);
    } else {
        // A full last chunk is still open here too, since EndFullChunk closes one only before more
        // bytes.
        if (m_inChunk > 0)
            AddToWhole(Final(*m_chunk));
        m_whole->SHA2_update(count, sizeof(count));
        digest = Final(*m_whole);
    }
    Digest result{};
    std::memcpy(result.data(), digest.data(), std::min(digest.size(), result.size()));
    return result;
}

}  // namespace brelvo
