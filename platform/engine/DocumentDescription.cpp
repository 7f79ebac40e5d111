/*
 * Fills the analysis items a document gives by itself: its /Info text entries, its effective
 * version, its page count, its signed /P value and a name for its encryption method. Each helper
 * reads the trailer or catalog through libqpdf and turns what it finds into text, and
 * DescribeDocument stores that text at fixed slots 2 to 13, leaving slots 0 and 1 untouched. /Info
 * entries and /P that are missing or of another type become empty text.
 */
#include "AnalysisText.h"
#include "EngineInternal.h"

#include <qpdf/QPDFObjectHandle.hh>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace brelvo {
namespace {

// Any value that is not a string, a missing key included, gives empty text rather than an error.
std::u16string TextOf(QPDFObjectHandle value)
{
    return value.isString() ? Utf8ToUtf16(value.getUTF8Value()) : std::u16string();
}

// "1.7" -> 17; anything else -> -1.
int VersionNumber(std::string_view text)
{
    // Only a digit 1-9, a dot and a digit pass: "2.0" gives 20, while "1.10" or "2" give -1.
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
        // Names come back with their leading slash, so /1.7 becomes "1.7".
        const std::string name = catalogVersion.getName().substr(1);
        // Header "1.4" (14) with catalog /1.7 (17) gives "1.7"; a catalog /1.3 keeps "1.4", and a
        // malformed name scores -1 and never wins.
        if (VersionNumber(name) > VersionNumber(version))
            version = name;
    }
    return version;
}

std::string EncryptionDescription(QPDF& pdf)
{
    int r = 0, p = 0, v = 0;
    QPDF::encryption_method_e streams{}, strings{}, files{};
    // isEncrypted fills R, P, V and the methods for streams, strings and embedded files; an
    // unencrypted document stops at "None".
    if (!pdf.isEncrypted(r, p, v, streams, strings, files))
        return "None";
    if (v < 4) {
        // Before crypt filters there is only RC4, its key length in /Length (40 when absent).
        QPDFObjectHandle length = pdf.getTrailer().getKey("/Encrypt").getKey("/Length");
        return "RC4 " + std::to_string(length.isInteger() ? length.getIntValue() : 40) + "-bit";
    }
    // Streams decide the name; strings decide only when streams are unencrypted or of an unknown
    // method, so identity streams with AES strings give "AES 128-bit".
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
    // Reached only when both streams and strings use no encryption.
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
    // A stored 4294967292 and a stored -4 both give "-4".
    const auto bits = static_cast<std::uint32_t>(static_cast<unsigned long long>(p.getIntValue()));
    return std::to_string(static_cast<std::int32_t>(bits));
}

}  // namespace

AnalysisItems DescribeDocument(QPDF& pdf)
{
    AnalysisItems items;
    // An /Info that is absent or not a dictionary leaves slots 2 to 7, 10 and 11 empty.
    QPDFObjectHandle dictionary = pdf.getTrailer().getKey("/Info");
    if (dictionary.isDictionary()) {
        // Each pair is an item slot and its /Info key; slots 8 and 9 are filled below from the
        // version and the page count.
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
    // The page count, written as decimal text.
    items[9] = Ascii(std::to_string(pdf.getAllPages().size()));
    items[12] = Ascii(PermissionsOf(pdf));
    items[13] = Ascii(EncryptionDescription(pdf));
    return items;
}

}  // namespace brelvo
