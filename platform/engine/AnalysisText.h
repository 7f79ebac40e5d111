// Analysis items are UTF-16; what the engine itself writes into them (numbers, the version, the
// encryption's name) is ASCII.
#pragma once

#include "EngineInternal.h"

#include <string>

namespace brelvo {

inline std::u16string Ascii(const std::string& text) { return Utf8ToUtf16(text); }

}  // namespace brelvo
