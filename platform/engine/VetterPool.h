// The vetters: BrelvoEngineVetter processes beside the library (VetterProcess.h), a few kept for the
// whole process, each asked about one input at a time under its budget. A vetter that answered goes
// back to the pool at once, the request's memory claimed until the vetter has given it back, which
// it has once it takes its next request, or says so when asked (as someone needs memory). One that
// was given a password never reads another input; others are started in the background to take its
// place.
#pragma once

#include "InputSnapshot.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <sys/types.h>

namespace brelvo {

struct VetterVerdict {
    int code = 0;
    // The document's analysis items but its path and size, when the vetter could describe it.
    std::optional<AnalysisItems> description{};
};

// Has a vetter read the input whole within the input's budget. The code is 0 when it did; 404 for
// the password; 409 when the input was damaged, went beyond the budget, or its vetter crashed or
// stalled; 415 when it went beyond a budget that the memory there was cut below its size's; 414
// when its vetter was killed from outside (SIGKILL), as the kernel does where memory runs short; 401
// when no vetter could be started. The input's memory claim goes with the vetter until it has given
// that memory back.
VetterVerdict AskVetter(VetterInput input, const std::string& passwordUtf8);

// Ends the idle vetters and the vetters' template, as the library is released.
void EndIdleVetters();

// For tests: runs with the vetter's process id once it took a request, before the bytes carried with
// it are sent, so a test can end it there.
extern std::function<void(pid_t vetter)> g_afterRequestTakenForTests;

}  // namespace brelvo
