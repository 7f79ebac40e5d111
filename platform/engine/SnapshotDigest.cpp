#include "SnapshotDigest.h"

#include <qpdf/QPDFCryptoImpl.hh>
#include <qpdf/QPDFCryptoProvider.hh>

#include <algorithm>
#include <cstring>
#include <string>

namespace brelvo {
namespace {

constexpr std::size_t kZerosAtOnce = std::size_t{64} << 10;
const unsigned char kZeros[kZerosAtOnce] = {};

std::shared_ptr<QPDFCryptoImpl> NewSha256()
{
    std::shared_ptr<QPDFCryptoImpl> hash = QPDFCryptoProvider::getImpl();
    hash->SHA2_init(256);
    return hash;
}

// The digest of a whole chunk of zeros, which every hole chunk shares.
const std::string& ZeroChunkDigest()
{
    static const std::string digest = [] {
        const std::shared_ptr<QPDFCryptoImpl> hash = NewSha256();
        for (std::size_t done = 0; done < SnapshotDigest::kChunk; done += kZerosAtOnce)
            hash->SHA2_update(kZeros, kZerosAtOnce);
        hash->SHA2_finalize();
        return hash->SHA2_digest();
    }();
    return digest;
}

}  // namespace

SnapshotDigest::SnapshotDigest() : m_chunk(NewSha256()), m_whole(NewSha256()) {}

SnapshotDigest::~SnapshotDigest() = default;

void SnapshotDigest::Add(const unsigned char* bytes, std::size_t size)
{
    while (size > 0) {
        const std::size_t now = std::min(size, kChunk - m_inChunk);
        m_chunk->SHA2_update(bytes, now);
        bytes += now;
        size -= now;
        m_inChunk += now;
        m_total += now;
        if (m_inChunk == kChunk)
            EndChunk();
    }
}

void SnapshotDigest::AddZeros(std::uint64_t count)
{
    while (count > 0) {
        if (m_inChunk == 0 && count >= kChunk) {
            const std::string& zeros = ZeroChunkDigest();
            m_whole->SHA2_update(reinterpret_cast<const unsigned char*>(zeros.data()), zeros.size());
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

void SnapshotDigest::EndChunk()
{
    m_chunk->SHA2_finalize();
    const std::string digest = m_chunk->SHA2_digest();
    m_whole->SHA2_update(reinterpret_cast<const unsigned char*>(digest.data()), digest.size());
    m_chunk->SHA2_init(256);
    m_inChunk = 0;
}

Digest SnapshotDigest::Finish()
{
    if (m_inChunk > 0)
        EndChunk();
    unsigned char count[8];
    for (int byte = 0; byte < 8; ++byte)
        count[byte] = static_cast<unsigned char>(m_total >> (8 * byte));
    m_whole->SHA2_update(count, sizeof(count));
    m_whole->SHA2_finalize();
    const std::string whole = m_whole->SHA2_digest();
    Digest digest{};
    std::memcpy(digest.data(), whole.data(), std::min(whole.size(), digest.size()));
    return digest;
}

}  // namespace brelvo
