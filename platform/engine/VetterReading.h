// The vetter's work on an input: reads it as the entry points do and resolves every object, the page
// tree and the information, so that whatever the caller's reading of the same bytes may reach has
// been reached once within the budget.
#pragma once

#include "EngineInternal.h"
#include "FrozenBytes.h"

#include <memory>
#include <optional>
#include <string>

namespace brelvo {

// The code is 0, or what the entry points would give for the input; the description is the
// document's analysis items but its path and size, when they could be read. The document, which
// holds the bytes it reads, is left for the vetter to free once it has answered.
struct WholeReading {
    int code = 0;
    std::optional<AnalysisItems> description;
    std::unique_ptr<QPDF> document;
};

WholeReading ReadWholeDocument(const FrozenBytes& bytes, const std::string& passwordUtf8) noexcept;

// The same, for the file at the descriptor: a sealed copy of an input's snapshot, or the file that
// holds it. A small one is read into memory first, as the caller holds its own.
WholeReading ReadWholeDocument(FileDescriptor file, const std::string& passwordUtf8) noexcept;

}  // namespace brelvo
