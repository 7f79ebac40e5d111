// Every input is read first by a helper process, BrelvoEngineVetter beside the library, under a
// memory and processor-time budget that grows with the file (VettingBudget.h), so a small crafted
// file that would take gigabytes or minutes to open is refused as damaged without costing the caller
// either. libqpdf's own allocations cannot be bounded from inside the library; a process of its own
// can be limited and killed. The vetter reads the input's snapshot, the bytes the caller then parses.
#pragma once

#include "InputSnapshot.h"

#include <functional>
#include <optional>
#include <string>

namespace brelvo {

// Returns when a vetter read the snapshot whole, now or before (Verdicts.h); else throws its code:
// 404 for the password, 409 when it was damaged or went beyond the budget, 401 when no vetter could
// be started. Answers the document's analysis items but its path and size when a vetter read it just
// now and could describe it.
std::optional<AnalysisItems> VetSnapshot(const InputSnapshot& input, const std::string& passwordUtf8);

// For tests: runs once an input has passed, before the caller reads it, so a test can change the file
// in between.
extern std::function<void()> g_afterInputPassedForTests;

}  // namespace brelvo
