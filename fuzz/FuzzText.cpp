// The engine's own parsers, which the document target reaches only through what qpdf lets pass:
// XMP rewriting, PDF dates and UTF-16/UTF-8 conversion.
#include "EngineInternal.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string bytes(reinterpret_cast<const char*>(data), size);

    // Valid UTF-8 survives the round trip unchanged; anything converts without failing.
    const std::u16string wide = brelvo::Utf8ToUtf16(bytes);
    const std::string narrow = brelvo::Utf16ToUtf8(wide);
    if (brelvo::Utf8ToUtf16(narrow) != wide)
        std::abort();
    std::u16string units(size / 2, u'\0');
    for (std::size_t i = 0; i < units.size(); ++i)
        units[i] = static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8));
    if (brelvo::Utf16ToUtf8(units).size() > units.size() * 3)
        std::abort();

    brelvo::PdfDateToXmp(bytes);

    // The first byte picks the keys changed; the rest is the packet.
    if (size == 0)
        return 0;
    std::map<int, std::string> changes;
    for (int key = 1; key <= 8; ++key)
        if (data[0] & (1u << (key - 1)))
            changes[key] = key % 3 ? "New <value> & \"more\"" : (key == 7 ? "D:20180606153012+05'30'" : "");
    std::string packet = bytes.substr(1);
    const std::string before = packet;
    if (!brelvo::RewriteXmp(packet, changes) && packet.size() > before.size() + 4096)
        std::abort();
    return 0;
}
