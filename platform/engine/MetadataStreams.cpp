#include "MetadataStreams.h"

#include <qpdf/Pipeline.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <algorithm>
#include <cstddef>
#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

namespace brelvo {
namespace {

// No real XMP packet comes near these sizes; metadata that decodes beyond them is a compressed bomb.
constexpr std::size_t kMetadataStreamLimit = 16u << 20;
constexpr std::size_t kMetadataCopyBudget = 32u << 20;  // all metadata streams of one output together

// Collects decoded stream data up to a limit, so a compressed bomb posing as XMP cannot exhaust memory.
class BoundedText : public Pipeline {
public:
    explicit BoundedText(std::size_t limit) : Pipeline("xmp", nullptr), m_limit(limit) {}
    void write(unsigned char const* data, size_t length) override
    {
        if (length > m_limit - m_text.size())
            throw std::length_error("metadata larger than any real packet");
        m_text.append(reinterpret_cast<const char*>(data), length);
    }
    void finish() override {}
    std::string& Text() { return m_text; }

private:
    std::size_t m_limit;
    std::string m_text;
};

// Counts decoded bytes, stopping the decoding once they pass the limit.
class DecodedSize : public Pipeline {
public:
    explicit DecodedSize(std::size_t limit) : Pipeline("metadata size", nullptr), m_limit(limit) {}
    void write(unsigned char const*, size_t length) override
    {
        m_size += length;
        if (m_size > m_limit)
            throw std::length_error("metadata larger than any real packet");
    }
    void finish() override {}
    std::size_t Size() const { return m_size; }
    bool Exceeded() const { return m_size > m_limit; }

private:
    std::size_t m_limit;
    std::size_t m_size = 0;
};

}  // namespace

void AlignXmp(QPDF& pdf, const std::map<int, std::string>& changes)
{
    QPDFObjectHandle root = pdf.getRoot();
    if (!root.hasKey("/Metadata"))
        return;
    QPDFObjectHandle metadata = root.getKey("/Metadata");
    bool understood = false;
    BoundedText packet(kMetadataStreamLimit);
    if (metadata.isStream()) {
        try {
            understood = metadata.pipeStreamData(&packet, 0, qpdf_dl_generalized, true) &&
                         RewriteXmp(packet.Text(), changes);
        } catch (const std::exception&) {
            understood = false;
        }
    }
    if (understood)
        metadata.replaceStreamData(packet.Text(), QPDFObjectHandle::newNull(), QPDFObjectHandle::newNull());
    else
        root.removeKey("/Metadata");
}

bool WritesMetadataPlain(QPDF& pdf, const SaveSettings& settings)
{
    if (settings.decrypt)
        return true;
    if (settings.encryption)
        return false;  // ours always covers metadata
    if (!pdf.isEncrypted())
        return true;
    QPDFObjectHandle encrypt = pdf.getTrailer().getKey("/Encrypt");
    QPDFObjectHandle v = encrypt.getKey("/V");
    QPDFObjectHandle encryptMetadata = encrypt.getKey("/EncryptMetadata");
    return v.isInteger() && v.getIntValue() >= 4 && encryptMetadata.isBool() && !encryptMetadata.getBoolValue();
}

void BoundPlainMetadata(QPDF& pdf)
{
    std::vector<QPDFObjectHandle> streams;
    auto isMetadata = [](QPDFObjectHandle object) {
        return object.isStream() && object.getDict().isDictionaryOfType("/Metadata");
    };
    QPDFObjectHandle catalogMetadata = pdf.getRoot().getKey("/Metadata");
    if (isMetadata(catalogMetadata))
        streams.push_back(catalogMetadata);
    for (QPDFObjectHandle& object : pdf.getAllObjects())
        if (isMetadata(object) && object.getObjGen() != catalogMetadata.getObjGen())
            streams.push_back(object);

    std::size_t budget = kMetadataCopyBudget;
    for (QPDFObjectHandle& stream : streams) {
        DecodedSize size(std::min(kMetadataStreamLimit, budget));
        try {
            // Decoded as the writer decodes metadata; a stream that fails to decode is written as stored.
            stream.pipeStreamData(&size, 0, qpdf_dl_all, true, false);
        } catch (const std::exception&) {
        }
        if (size.Exceeded())
            pdf.replaceObject(stream.getObjGen(), QPDFObjectHandle::newNull());
        else
            budget -= size.Size();
    }
}

}  // namespace brelvo
