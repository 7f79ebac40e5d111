/*
 * Writes numbered changes into the /Info dictionary of a PDF's trailer, making an indirect one
 * where none is there, then passes the same changes to AlignXmp so the XMP packet matches.
 */
#include "InformationDictionary.h"

#include "MetadataStreams.h"

#include <qpdf/QPDFObjectHandle.hh>

#include <array>
#include <cstddef>
#include <string_view>

namespace brelvo {

void ApplyInformation(QPDF& pdf, const std::map<int, std::string>& changes)
{
    // With no changes, returns before any /Info dictionary is made.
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
        // Key 2 names /Title; an empty text removes that key instead of storing it.
        if (text.empty())
            info.removeKey(name);
        else
            info.replaceKey(name, QPDFObjectHandle::newUnicodeString(text));
    }
    AlignXmp(pdf, changes);
}

std::string_view InformationKeyName(int key)
{
    static constexpr std::array<std::string_view, 9> names{
        "", "/Author", "/Title", "/Subject", "/Keywords", "/Creator", "/Producer", "/CreationDate", "/ModDate"};
    return key >= 1 && key <= 8 ? names[static_cast<std::size_t>(key)] : std::string_view();
}

}  // namespace brelvo
