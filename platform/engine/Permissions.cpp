/*
 * Packs permission flags into the 32-bit P value of PDF encryption, and checks a given value for
 * the reserved bits and for consistent printing flags.
 */
#include "EngineInternal.h"

#include <cstdint>

namespace brelvo {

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
    // Full-quality printing (bit 12) also sets plain printing (bit 3) above, since
    // IsEncodablePermissions rejects bit 12 without bit 3.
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

}  // namespace brelvo
