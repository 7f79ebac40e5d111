/*
 * Opens and analyses documents in three steps: a snapshot of the file is taken, with the previous
 * one in `last` handed to InputSnapshot::Take; the snapshot is vetted; and only after VetSnapshot
 * returns does this process read the snapshot's bytes with the password. Analysis uses the
 * description VetSnapshot returns and reads the document itself only when none comes back.
 */
#include "AnalysisText.h"
#include "EngineInternal.h"
#include "InputSnapshot.h"
#include "Vetting.h"

#include <memory>
#include <optional>
#include <string>

namespace brelvo {
namespace {

// The caller's own reading of a snapshot that passed.
std::unique_ptr<QPDF> ReadPassedSnapshot(const InputSnapshot& input, const std::string& path,
                                         const std::string& passwordUtf8)
{
    if (g_afterInputPassedForTests)
        g_afterInputPassedForTests();
    return ReadDocument(input.Bytes(), path, passwordUtf8);
}

LastSnapshot TakeSnapshot(const std::string& path, LastSnapshot* last)
{
    auto input = std::make_shared<const InputSnapshot>(InputSnapshot::Take(path, last ? last->get() : nullptr));
    // `last` keeps the new snapshot only when its bytes have a file; otherwise it is cleared, so
    // the next take is handed null.
    if (last)
        *last = input->Bytes().file ? input : nullptr;
    return input;
}

}  // namespace

std::unique_ptr<QPDF> OpenDocument(const std::string& path, const std::string& passwordUtf8, LastSnapshot* last)
{
    const LastSnapshot input = TakeSnapshot(path, last);
    VetSnapshot(*input, passwordUtf8);
    return ReadPassedSnapshot(*input, path, passwordUtf8);
}

AnalysisItems AnalyseDocument(const std::u16string& pathAsGiven, const std::string& passwordUtf8, LastSnapshot* last)
{
    const std::string path = Utf16ToUtf8(pathAsGiven);
    const LastSnapshot snapshot = TakeSnapshot(path, last);
    const InputSnapshot& input = *snapshot;
    // A vetter that read the document just now has described it already.
    std::optional<AnalysisItems> items = VetSnapshot(input, passwordUtf8);
    if (!items)
        items = DescribeDocument(*ReadPassedSnapshot(input, path, passwordUtf8));
    (*items)[0] = pathAsGiven;
    (*items)[1] = Ascii(std::to_string(input.Size()));
    return *items;
}

}  // namespace brelvo
