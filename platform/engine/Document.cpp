#include "EngineInternal.h"
#include "InputSnapshot.h"
#include "Vetting.h"

#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFLogger.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFSystemError.hh>
#include <qpdf/Pipeline.hh>
#include <qpdf/QPDFWriter.hh>
#include <qpdf/QUtil.hh>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace brelvo {
namespace {

std::unique_ptr<QPDF> NewSilentQpdf()
{
    auto pdf = std::make_unique<QPDF>();
    pdf->setSuppressWarnings(true);
    auto logger = QPDFLogger::create();
    logger->setInfo(logger->discard());
    logger->setWarn(logger->discard());
    logger->setError(logger->discard());
    pdf->setLogger(logger);
    return pdf;
}

std::vector<std::string> PasswordCandidates(const std::string& utf8)
{
    std::vector<std::string> candidates{utf8};
    auto add = [&candidates](const std::string& candidate) {
        if (std::find(candidates.begin(), candidates.end(), candidate) == candidates.end())
            candidates.push_back(candidate);
    };
    std::string pdfDoc;
    if (QUtil::utf8_to_pdf_doc(utf8, pdfDoc))
        add(pdfDoc);
    for (const std::string& repaired : QUtil::possible_repaired_encodings(utf8))
        add(repaired);
    return candidates;
}

std::u16string TextOf(QPDFObjectHandle value)
{
    return value.isString() ? Utf8ToUtf16(value.getUTF8Value()) : std::u16string();
}

std::u16string Ascii(const std::string& text) { return Utf8ToUtf16(text); }

// "1.7" -> 17; anything else -> -1.
int VersionNumber(std::string_view text)
{
    if (text.size() != 3 || text[1] != '.' || text[0] < '1' || text[0] > '9' || text[2] < '0' || text[2] > '9')
        return -1;
    return (text[0] - '0') * 10 + (text[2] - '0');
}

std::string VersionOf(QPDF& pdf)
{
    std::string version = pdf.getPDFVersion();
    // A catalog /Version newer than the header wins, as readers take it.
    QPDFObjectHandle catalogVersion = pdf.getRoot().getKey("/Version");
    if (catalogVersion.isName()) {
        const std::string name = catalogVersion.getName().substr(1);
        if (VersionNumber(name) > VersionNumber(version))
            version = name;
    }
    return version;
}

std::string EncryptionDescription(QPDF& pdf)
{
    int r = 0, p = 0, v = 0;
    QPDF::encryption_method_e streams{}, strings{}, files{};
    if (!pdf.isEncrypted(r, p, v, streams, strings, files))
        return "None";
    if (v < 4) {
        // Before crypt filters there is only RC4, its key length in /Length (40 when absent).
        QPDFObjectHandle length = pdf.getTrailer().getKey("/Encrypt").getKey("/Length");
        return "RC4 " + std::to_string(length.isInteger() ? length.getIntValue() : 40) + "-bit";
    }
    QPDF::encryption_method_e method = streams;
    if (method == QPDF::e_none || method == QPDF::e_unknown)
        method = strings;
    switch (method) {
    case QPDF::e_aesv3:
        return "AES 256-bit";
    case QPDF::e_aes:
        return "AES 128-bit";
    case QPDF::e_rc4:
        return "RC4 128-bit";
    case QPDF::e_none:
        return "Identity";
    default:
        return "Unknown";
    }
}

// /P as a signed 32-bit number; some writers store it unsigned, which reads the same modulo 2^32.
std::string PermissionsOf(QPDF& pdf)
{
    if (!pdf.isEncrypted())
        return {};
    QPDFObjectHandle p = pdf.getTrailer().getKey("/Encrypt").getKey("/P");
    if (!p.isInteger())
        return {};
    const auto bits = static_cast<std::uint32_t>(static_cast<unsigned long long>(p.getIntValue()));
    return std::to_string(static_cast<std::int32_t>(bits));
}

qpdf_r3_print_e PrintMode(std::uint32_t p)
{
    if (p & 0x800u)
        return qpdf_r3p_full;
    return (p & 0x4u) ? qpdf_r3p_low : qpdf_r3p_none;
}

// R2..R4 passwords are PDFDocEncoding; a character without a form there falls back to the UTF-8
// bytes, as qpdf's own command line does. R5/R6 passwords are UTF-8 cut to 127 bytes, even inside a
// character: readers cut them so before checking, and libqpdf would otherwise hash the whole text.
std::string PasswordBytes(const std::string& utf8, int strength)
{
    constexpr std::size_t kR5PasswordBytes = 127;
    if (strength >= 3)
        return utf8.substr(0, kR5PasswordBytes);
    std::string pdfDoc;
    return QUtil::utf8_to_pdf_doc(utf8, pdfDoc) ? pdfDoc : utf8;
}

void ApplyEncryption(QPDFWriter& writer, const EncryptionSettings& settings)
{
    const std::string user = PasswordBytes(settings.userUtf8, settings.strength);
    const std::string owner = PasswordBytes(settings.ownerUtf8, settings.strength);
    const auto p = static_cast<std::uint32_t>(settings.permissions);
    const bool print = (p & 0x4u) != 0, modify = (p & 0x8u) != 0, copy = (p & 0x10u) != 0;
    const bool annotate = (p & 0x20u) != 0, fill = (p & 0x100u) != 0, accessibility = (p & 0x200u) != 0;
    const bool assemble = (p & 0x400u) != 0;
    switch (settings.strength) {
    case 0:
        writer.setR2EncryptionParametersInsecure(user.c_str(), owner.c_str(), print, modify, copy, annotate);
        break;
    case 1:
        writer.setR3EncryptionParametersInsecure(user.c_str(), owner.c_str(), accessibility, copy, assemble, annotate,
                                                 fill, modify, PrintMode(p));
        break;
    case 2:
        writer.setR4EncryptionParametersInsecure(user.c_str(), owner.c_str(), accessibility, copy, assemble, annotate,
                                                 fill, modify, PrintMode(p), true, true);
        break;
    case 3:
        writer.setR5EncryptionParameters(user.c_str(), owner.c_str(), accessibility, copy, assemble, annotate, fill,
                                         modify, PrintMode(p), true);
        break;
    default:
        writer.setR6EncryptionParameters(user.c_str(), owner.c_str(), accessibility, copy, assemble, annotate, fill,
                                         modify, PrintMode(p), true);
        break;
    }
}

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

// Brings a catalog XMP packet in line with the information being written; a packet that cannot be
// read or understood is dropped so it cannot contradict the new values.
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

// Whether QPDFWriter will write metadata unencrypted, which it then does uncompressed.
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

// Drops every metadata stream that would decode beyond its limit or beyond what is left of the
// output's budget, so a small file cannot make a huge one (and QPDFWriter, which decodes each into
// memory, a huge process). A dropped stream becomes null, which reads as absent wherever it was
// referenced. The document's own packet has the first claim on the budget.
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

void ApplyInformation(QPDF& pdf, const std::map<int, std::string>& changes)
{
    if (changes.empty())
        return;
    QPDFObjectHandle trailer = pdf.getTrailer();
    QPDFObjectHandle info = trailer.getKey("/Info");
    if (!info.isDictionary()) {
        info = pdf.makeIndirectObject(QPDFObjectHandle::newDictionary());
        trailer.replaceKey("/Info", info);
    }
    for (const auto& [key, text] : changes) {
        const std::string name(InformationKeyName(key));
        if (text.empty())
            info.removeKey(name);
        else
            info.replaceKey(name, QPDFObjectHandle::newUnicodeString(text));
    }
    AlignXmp(pdf, changes);
}

// Tries the password in each encoding a writer may have used, each attempt on a source of its own.
std::unique_ptr<QPDF> ReadWithPassword(const std::function<std::shared_ptr<InputSource>()>& source,
                                       const std::string& passwordUtf8)
{
    for (const std::string& candidate : PasswordCandidates(passwordUtf8)) {
        auto pdf = NewSilentQpdf();
        try {
            pdf->processInputSource(source(), candidate.c_str());
            return pdf;
        } catch (const QPDFExc& e) {
            if (e.getErrorCode() != qpdf_e_password)
                throw;
        }
    }
    throw EngineError{kPasswordNeeded};
}

}  // namespace

std::string_view InformationKeyName(int key)
{
    static constexpr std::array<std::string_view, 9> names{
        "", "/Author", "/Title", "/Subject", "/Keywords", "/Creator", "/Producer", "/CreationDate", "/ModDate"};
    return key >= 1 && key <= 8 ? names[static_cast<std::size_t>(key)] : std::string_view();
}

int ClassifyCurrentException(int fallback) noexcept
{
    try {
        throw;
    } catch (const EngineError& e) {
        return e.code;
    } catch (const QPDFExc& e) {
        switch (e.getErrorCode()) {
        case qpdf_e_password:
            return kPasswordNeeded;
        case qpdf_e_damaged_pdf:
        case qpdf_e_pages:
        case qpdf_e_object:
        case qpdf_e_unsupported:
        case qpdf_e_json:
        case qpdf_e_linearization:
            return kDamaged;
        default:
            return fallback;
        }
    } catch (const QPDFSystemError& e) {
        return InputErrorCode(e.getErrno());
    } catch (const std::range_error&) {
        // libqpdf's word for numbers in a file beyond what it can use, such as an object numbered so
        // high that no number is left for an object the save adds.
        return kDamaged;
    } catch (...) {
        return fallback;
    }
}

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept
{
    if (this != &other) {
        if (m_descriptor >= 0)
            close(m_descriptor);
        m_descriptor = std::exchange(other.m_descriptor, -1);
    }
    return *this;
}

FileDescriptor::~FileDescriptor()
{
    if (m_descriptor >= 0)
        close(m_descriptor);
}

std::unique_ptr<QPDF> ReadDocument(const FrozenBytes& bytes, const std::string& description,
                                   const std::string& passwordUtf8)
{
    return ReadWithPassword([&] { return SourceOver(bytes, description); }, passwordUtf8);
}

AnalysisItems DescribeDocument(QPDF& pdf)
{
    AnalysisItems items;
    QPDFObjectHandle dictionary = pdf.getTrailer().getKey("/Info");
    if (dictionary.isDictionary()) {
        static constexpr std::array<std::pair<int, const char*>, 8> entries{{{2, "/Author"},
                                                                             {3, "/Title"},
                                                                             {4, "/Subject"},
                                                                             {5, "/Keywords"},
                                                                             {6, "/Creator"},
                                                                             {7, "/Producer"},
                                                                             {10, "/CreationDate"},
                                                                             {11, "/ModDate"}}};
        for (const auto& [item, key] : entries)
            items[static_cast<std::size_t>(item)] = TextOf(dictionary.getKey(key));
    }
    items[8] = Ascii(VersionOf(pdf));
    items[9] = Ascii(std::to_string(pdf.getAllPages().size()));
    items[12] = Ascii(PermissionsOf(pdf));
    items[13] = Ascii(EncryptionDescription(pdf));
    return items;
}

namespace {

// The caller's own reading of a snapshot that passed.
std::unique_ptr<QPDF> ReadPassedSnapshot(const InputSnapshot& input, const std::string& path,
                                         const std::string& passwordUtf8)
{
    if (g_afterInputPassedForTests)
        g_afterInputPassedForTests();
    return ReadDocument(input.Bytes(), path, passwordUtf8);
}

LastSnapshot TakeSnapshot(const std::string& path, LastSnapshot* last)
{
    auto input = std::make_shared<const InputSnapshot>(InputSnapshot::Take(path, last ? last->get() : nullptr));
    if (last)
        *last = input->Bytes().file ? input : nullptr;
    return input;
}

}  // namespace

std::unique_ptr<QPDF> OpenDocument(const std::string& path, const std::string& passwordUtf8, LastSnapshot* last)
{
    const LastSnapshot input = TakeSnapshot(path, last);
    VetSnapshot(*input, passwordUtf8);
    return ReadPassedSnapshot(*input, path, passwordUtf8);
}

AnalysisItems AnalyseDocument(const std::u16string& pathAsGiven, const std::string& passwordUtf8, LastSnapshot* last)
{
    const std::string path = Utf16ToUtf8(pathAsGiven);
    const LastSnapshot snapshot = TakeSnapshot(path, last);
    const InputSnapshot& input = *snapshot;
    // A vetter that read the document just now has described it already.
    std::optional<AnalysisItems> items = VetSnapshot(input, passwordUtf8);
    if (!items)
        items = DescribeDocument(*ReadPassedSnapshot(input, path, passwordUtf8));
    (*items)[0] = pathAsGiven;
    (*items)[1] = Ascii(std::to_string(input.Size()));
    return *items;
}

int EncodePermissions(bool print, bool copy, bool change, bool annotate, bool fillForms, bool accessibility,
                      bool assemble, bool printFull)
{
    std::uint32_t p = 0xFFFFF0C0u;  // reserved: bits 7-8 and 13-32 set, bits 1-2 clear
    if (print || printFull)
        p |= 0x4u;
    if (change)
        p |= 0x8u;
    if (copy)
        p |= 0x10u;
    if (annotate)
        p |= 0x20u;
    if (fillForms)
        p |= 0x100u;
    if (accessibility)
        p |= 0x200u;
    if (assemble)
        p |= 0x400u;
    if (printFull)
        p |= 0x800u;
    return static_cast<int>(p);
}

bool IsEncodablePermissions(int permissions)
{
    const auto p = static_cast<std::uint32_t>(permissions);
    const bool reservedRight = (p & 0x3u) == 0 && (p & 0xFFFFF0C0u) == 0xFFFFF0C0u;
    const bool printConsistent = !(p & 0x800u) || (p & 0x4u);
    return reservedRight && printConsistent;
}

void SaveDocument(QPDF& pdf, const std::string& path, const SaveSettings& settings)
{
    ApplyInformation(pdf, settings.information);
    if (WritesMetadataPlain(pdf, settings))
        BoundPlainMetadata(pdf);
    const mode_t mode = settings.decrypt ? kPrivateFileMode : ModeUnderUmask();
    WriteNewFile(path, [&](FILE* file, const std::string& name) {
        QPDFWriter writer(pdf);
        writer.setOutputFile(name.c_str(), file, false);
        writer.setLinearization(false);
        writer.setObjectStreamMode(qpdf_o_preserve);
        // Stream data goes through as stored: no decoding, no recompression.
        writer.setDecodeLevel(qpdf_dl_none);
        writer.setCompressStreams(false);
        if (!settings.minimumVersion.empty())
            writer.setMinimumPDFVersion(settings.minimumVersion);
        if (settings.decrypt)
            writer.setPreserveEncryption(false);
        else if (settings.encryption)
            ApplyEncryption(writer, *settings.encryption);
        writer.write();
    }, mode);
}

}  // namespace brelvo
