#include "Vetting.h"

#include "Verdicts.h"
#include "VetterPool.h"
#include "VetterReading.h"

namespace brelvo {

std::function<void()> g_afterInputPassedForTests;

std::optional<AnalysisItems> VetSnapshot(const InputSnapshot& input, const std::string& passwordUtf8)
{
#ifdef BRELVO_ENGINE_VET_IN_PROCESS
    // For fuzzing: libFuzzer sees coverage, and bounds memory and time itself, only in its own process.
    input.ForgoVetting();
    WholeReading reading = ReadWholeDocument(input.Bytes(), passwordUtf8);
    if (reading.code)
        throw EngineError{reading.code};
    return std::move(reading.description);
#else
    if (verdicts::HasPassed(input.Fingerprint())) {
        input.ForgoVetting();
        return std::nullopt;
    }
    VetterVerdict verdict = AskVetter(input.ForVetter(), passwordUtf8);
    if (verdict.code)
        throw EngineError{verdict.code};
    verdicts::RememberPassed(input.Fingerprint());
    return std::move(verdict.description);
#endif
}

}  // namespace brelvo
