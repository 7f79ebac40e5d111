// The metadata streams an output carries: the catalog's XMP packet in line with the information
// written, and metadata written in the clear kept within bounds.
#pragma once

#include "EngineInternal.h"

#include <map>
#include <string>

namespace brelvo {

// Brings a catalog XMP packet in line with the information being written; a packet that cannot be
// read or understood is dropped so it cannot contradict the new values.
void AlignXmp(QPDF& pdf, const std::map<int, std::string>& changes);

// Whether QPDFWriter will write metadata unencrypted, which it then does uncompressed.
bool WritesMetadataPlain(QPDF& pdf, const SaveSettings& settings);

// Drops every metadata stream that would decode beyond its limit or beyond what is left of the
// output's budget, so a small file cannot make a huge one (and QPDFWriter, which decodes each into
// memory, a huge process). A dropped stream becomes null, which reads as absent wherever it was
// referenced. The document's own packet has the first claim on the budget.
void BoundPlainMetadata(QPDF& pdf);

}  // namespace brelvo
