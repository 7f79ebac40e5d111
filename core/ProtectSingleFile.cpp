/*
 * Runs the single-file protection on a worker thread: ProtectSingleFileThreadProc locks the page,
 * calls Protect and turns its answer into a log entry, a notice and a status. Protect loads, sets
 * the information, encrypts and saves in that order, stopping at the first step that answers a
 * failure text.
 */
#include "ProtectSingleFile.h"

#include "DecryptedCopy.h"
#include "EngineFailure.h"
#include "LoggedText.h"
#include "OutputFolder.h"
#include "PdfEngine.h"
#include "ProtectionSteps.h"
#include "SealkitProjApp.h"
#include "UiThread.h"
#include "WorkerThreads.h"

#include <QFileInfo>

namespace {

// Keys 1 to 6 come from the page's edits, read together so the copy gets what they showed at once.
InformationValues ReadInformation(ISingleFileProtectionPage& page)
{
    InformationValues values;
    values[INFO_PDF_VERSION] = page.PdfVersion();
    // Only the edits are read on the UI thread; the version and the dates are plain values fixed
    // before the run.
    kit::RunOnUiThread([&page, &values] {
        for (int key = INFO_AUTHOR; key <= INFO_PRODUCER; ++key)
            values[static_cast<std::size_t>(key)] = page.InformationText(key);
    });
    values[INFO_CREATION_DATE] = page.CreationDate();
    values[INFO_MODIFICATION_DATE] = page.ModificationDate();
    return values;
}

// Loads, sets the information, encrypts and saves; answers the file written, or the failure's text.
COutputFolder::Saved Protect(CPdfEngine& engine, ISingleFileProtectionPage& page)
{
    CDecryptedCopy workingCopy;
    QString input = page.InputFilePath();
    if (page.IsEncrypted()) {
        // An encrypted input whose working copy still exists is loaded from that copy; otherwise a
        // fresh copy is made from the original with the input password.
        if (QFileInfo::exists(input)) {
            workingCopy.Adopt(input);
        } else {
            const QString failure = workingCopy.Make(engine, page.OriginalFilePath(), page.InputPassword());
            if (!failure.isEmpty())
                return {QString(), failure};
            input = workingCopy.Path();
        }
    }
    if (!engine.DPLLoadFromFile(input, page.InputPassword()))
        return {QString(), DescribeEngineFailure(engine)};
    QString failure = SetLoggedInformation(engine, ReadInformation(page));
    if (!failure.isEmpty())
        return {QString(), failure};
    // Ends the information block in the log with an empty line.
    theApp.LogLineEnd();
    failure = EncryptWithSettings(engine);
    if (!failure.isEmpty())
        return {QString(), failure};
    return page.OutputFolder().Save(engine, page.OutputFileName());
}

}  // namespace

void ProtectSingleFileThreadProc(ISingleFileProtectionPage& page)
{
    CPdfEngine engine;
    theApp.SetProcessRunning(1);
    kit::RunOnUiThread([&page] {
        page.EnableEditControls(false);
        page.ShowRunning(true);
    });
    theApp.Log(QStringLiteral("Output PDF file details:"));

    COutputFolder::Saved saved;
    // Any exception, such as memory running out, becomes the unexpected-failure text, so the page
    // is still restored and the busy flag still lowered.
    try {
        saved = Protect(engine, page);
    } catch (...) {
        saved = {QString(), UNEXPECTED_FAILURE_MESSAGE};
    }
    const QString& failure = saved.failure;
    if (failure.isEmpty()) {
        const QString completed = QStringLiteral("PDF Protection process completed. Output PDF file path: \r\n");
        // The log gets the path as LoggedText writes it, while the notice shows it as it is.
        theApp.Log(completed + LoggedText(saved.path));
        ShowNoticeFromWorker(page.MessageOwner(), completed + saved.path);
    } else {
        // A run that wrote nothing must not say that it completed.
        const QString failed = QStringLiteral("PDF Protection process failed.\r\n");
        theApp.Log(failed + LoggedText(failure));
        ShowNoticeFromWorker(page.MessageOwner(), failed + failure);
    }

    kit::RunOnUiThread([&page, &failure] {
        page.ShowRunning(false);
        page.SetStatusText(failure.isEmpty() ? PROTECTION_COMPLETED_STATUS : PROTECTION_FAILED_STATUS);
        page.EnableEditControls(true);
    });
    // Lowered last, once the page shows its end state.
    theApp.SetProcessRunning(0);
}
