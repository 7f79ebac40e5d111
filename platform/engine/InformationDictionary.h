// The information dictionary (/Info) an output carries, with its XMP packet brought in line.
#pragma once

#include "EngineInternal.h"

#include <map>
#include <string>

namespace brelvo {

void ApplyInformation(QPDF& pdf, const std::map<int, std::string>& changes);

}  // namespace brelvo
