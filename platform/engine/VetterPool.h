// The vetters: BrelvoEngineVetter processes beside the library, started with posix_spawn, a few kept
// idle for the whole process, each asked about one input at a time under its budget.
#pragma once

#include "InputSnapshot.h"

#include <cstdint>
#include <optional>
#include <string>

namespace brelvo {

struct VetterVerdict {
    int code = 0;
    // The document's analysis items but its path and size, when the vetter could describe it.
    std::optional<AnalysisItems> description{};
};

// Has a vetter read the input whole within the input's budget. The code is 0 when it did; 404 for
// the password; 409 when the input was damaged, went beyond the budget, or its vetter died or
// stalled; 401 when no vetter could be started.
VetterVerdict AskVetter(const VetterInput& input, const std::string& passwordUtf8);

}  // namespace brelvo
