// How an output is encrypted: its passwords as each revision checks them, and its permissions.
#pragma once

#include "EngineInternal.h"

class QPDFWriter;

namespace brelvo {

void ApplyEncryption(QPDFWriter& writer, const EncryptionSettings& settings);

}  // namespace brelvo
