#include "ProtectSingleFile.h"

#include "DecryptedCopy.h"
#include "EngineFailure.h"
#include "OutputReservation.h"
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
    kit::RunOnUiThread([&page, &values] {
        for (int key = INFO_AUTHOR; key <= INFO_PRODUCER; ++key)
            values[static_cast<std::size_t>(key)] = page.InformationText(key);
    });
    values[INFO_CREATION_DATE] = page.CreationDate();
    values[INFO_MODIFICATION_DATE] = page.ModificationDate();
    return values;
}

// Loads, sets the information, encrypts and saves; answers the failure's text, empty on success.
QString Protect(CPdfEngine& engine, ISingleFileProtectionPage& page)
{
    CDecryptedCopy workingCopy;
    QString input = page.InputFilePath();
    if (page.IsEncrypted()) {
        if (QFileInfo::exists(input)) {
            workingCopy.Adopt(input);
        } else {
            const QString failure = workingCopy.Make(engine, page.OriginalFilePath(), page.InputPassword());
            if (!failure.isEmpty())
                return failure;
            input = workingCopy.Path();
        }
    }
    if (!engine.DPLLoadFromFile(input, page.InputPassword()))
        return DescribeEngineFailure(engine);
    QString failure = SetLoggedInformation(engine, ReadInformation(page));
    if (!failure.isEmpty())
        return failure;
    theApp.LogLineEnd();
    failure = EncryptWithSettings(engine);
    if (!failure.isEmpty())
        return failure;
    return SaveToReservedOutput(engine, page.Output());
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

    QString failure;
    try {
        failure = Protect(engine, page);
    } catch (...) {
        failure = UNEXPECTED_FAILURE_MESSAGE;
    }
    const QString outputPath = page.Output().path;
    page.Output().Release();  // a placeholder still reserved is a copy that was not written
    if (failure.isEmpty()) {
        const QString completed =
            QStringLiteral("PDF Protection process completed. Output PDF file path: \r\n") + outputPath;
        theApp.Log(completed);
        ShowNoticeFromWorker(page.MessageOwner(), completed);
    } else {
        // A run that wrote nothing must not say that it completed.
        const QString failed = QStringLiteral("PDF Protection process failed.\r\n") + failure;
        theApp.Log(failed);
        ShowNoticeFromWorker(page.MessageOwner(), failed);
    }

    kit::RunOnUiThread([&page, &failure] {
        page.ShowRunning(false);
        page.SetStatusText(failure.isEmpty() ? PROTECTION_COMPLETED_STATUS : PROTECTION_FAILED_STATUS);
        page.EnableEditControls(true);
    });
    theApp.SetProcessRunning(0);
}
