#include "Vetting.h"

#include "Verdicts.h"
#include "VetterPool.h"
#include "VetterReading.h"

#include <algorithm>
#include <string_view>

namespace brelvo {

std::function<void()> g_afterInputPassedForTests;

namespace {

// Whether an /Encrypt key stands near either end of the bytes, where a document's trailers are. No more
// than which vetter is asked first hangs on it, never what is read or what passes.
bool LooksEncrypted(const FrozenBytes& bytes)
{
    constexpr std::uint64_t kNearAnEnd = 64 * 1024;
    constexpr std::string_view kKey = "/Encrypt";
    std::string near(static_cast<std::size_t>(std::min(bytes.size, kNearAnEnd)), '\0');
    for (const std::uint64_t offset : {std::uint64_t{0}, bytes.size - near.size()}) {
        if (bytes.data) {
            near.assign(reinterpret_cast<const char*>(bytes.data.get() + offset), near.size());
        } else if (ReadAt(bytes.file->Get(), near.data(), near.size(), offset) != static_cast<ssize_t>(near.size())) {
            return true;  // as if it were: asked with its password at once
        }
        if (near.find(kKey) != std::string::npos)
            return true;
    }
    return false;
}

}  // namespace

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
    // A password goes only to a vetter that reads no other input after it, and only where the input
    // needs one: inputs given one that show no sign of encryption (as the copy decrypted from one that
    // needed it) are first read without it, which leaves their vetter for the next input.
    const bool withPassword = !passwordUtf8.empty() && LooksEncrypted(input.Bytes());
    VetterVerdict verdict = AskVetter(input.ForVetter(), withPassword ? passwordUtf8 : std::string());
    if (verdict.code == kPasswordNeeded && !passwordUtf8.empty() && !withPassword)
        verdict = AskVetter(input.ForVetter(), passwordUtf8);
    if (verdict.code)
        throw EngineError{verdict.code};
    verdicts::RememberPassed(input.Fingerprint());
    return std::move(verdict.description);
#endif
}

}  // namespace brelvo
