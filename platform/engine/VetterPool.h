// The vetters: BrelvoEngineVetter processes beside the library, started with posix_spawn, a few kept
// idle for the whole process, each asked about one input at a time under its budget.
#pragma once

#include "InputSnapshot.h"

#include <cstdint>
#include <functional>
#include <sys/types.h>
#include <optional>
#include <string>

namespace brelvo {

struct VetterVerdict {
    int code = 0;
    // The document's analysis items but its path and size, when the vetter could describe it.
    std::optional<AnalysisItems> description{};
};

// Has a vetter read the input whole within the input's budget. The code is 0 when it did; 404 for
// the password; 409 when the input was damaged, went beyond the budget, or its vetter crashed or
// stalled; 414 when its vetter was killed from outside (SIGKILL), as the kernel does where memory runs
// short; 401 when no vetter could be started.
VetterVerdict AskVetter(const VetterInput& input, const std::string& passwordUtf8);

// For tests: runs with the vetter's process id once it took a request, before the bytes carried with
// it are sent, so a test can end it there.
extern std::function<void(pid_t vetter)> g_afterRequestTakenForTests;

}  // namespace brelvo
