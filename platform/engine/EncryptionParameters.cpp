#include "EncryptionParameters.h"

#include <qpdf/QPDFWriter.hh>
#include <qpdf/QUtil.hh>

#include <cstddef>
#include <cstdint>
#include <string>

namespace brelvo {
namespace {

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

}  // namespace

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

}  // namespace brelvo
