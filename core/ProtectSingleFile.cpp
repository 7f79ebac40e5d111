#include "ProtectSingleFile.h"

#include "EngineFailure.h"
#include "PdfEngine.h"
#include "ProductInfo.h"
#include "Prompts.h"
#include "SealkitProjApp.h"
#include "UiThread.h"

#include <array>

namespace {

struct InformationEntry {
    int key;
    const char* logLabel;
};

constexpr std::array<InformationEntry, 9> kInformation{{
    {INFO_PDF_VERSION, "PDF file version:"},
    {INFO_AUTHOR, "PDF file Author:"},
    {INFO_TITLE, "PDF file Title:"},
    {INFO_SUBJECT, "PDF file Subject:"},
    {INFO_KEYWORDS, "PDF file Keywords:"},
    {INFO_CREATOR, "PDF file Creator:"},
    {INFO_PRODUCER, "PDF file Producer:"},
    {INFO_CREATION_DATE, "PDF file Creation Date:"},
    {INFO_MODIFICATION_DATE, "PDF file Modification Date:"},
}};

QString InformationValue(ISingleFileProtectionPage& page, int key)
{
    switch (key) {
    case INFO_PDF_VERSION: return page.PdfVersion();
    case INFO_CREATION_DATE: return page.CreationDate();
    case INFO_MODIFICATION_DATE: return page.ModificationDate();
    default: return kit::RunOnUiThread([&page, key] { return page.InformationText(key); });
    }
}

void ShowOwnedMessage(ISingleFileProtectionPage& page, const QString& text)
{
    kit::RunOnUiThread([&page, &text] {
        kit::ShowMessage(page.MessageOwner(), text, PRODUCT_TITLE, kit::MessageButtons::Ok,
                         kit::MessageIcon::Information);
    });
}

// Loads, sets the information, encrypts and saves; answers the failure's text, empty on success.
QString Protect(CPdfEngine& engine, ISingleFileProtectionPage& page)
{
    if (!engine.DPLLoadFromFile(page.InputFilePath(), page.InputPassword()))
        return DescribeEngineFailure(engine);

    for (const InformationEntry& entry : kInformation) {
        const QString value = InformationValue(page, entry.key);
        engine.DPLSetInformation(entry.key, value);
        theApp.Log(QString::fromLatin1(entry.logLabel) + value);
    }
    const int permissions = engine.DPLEncodePermissions(
        theApp.m_bAllowLowResPrinting, theApp.m_bAllowContentCopying, theApp.m_bAllowChangingDocument,
        theApp.m_bAllowAuthoringComments, theApp.m_bAllowFormFieldFillIn, theApp.m_bAllowContentAccessibility,
        theApp.m_bAllowDocumentAssembly, theApp.m_bAllowHighResPrinting);
    theApp.LogLineEnd();

    if (!engine.DPLEncrypt(theApp.m_strOwnerPassword, theApp.m_strUserPassword, theApp.m_nEncryptionLevel,
                           permissions))
        return DescribeEngineFailure(engine);
    if (!engine.DPLSaveToFile(page.OutputFilePath()))
        return DescribeEngineFailure(engine);
    return QString();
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

    const QString failure = Protect(engine, page);
    if (failure.isEmpty()) {
        const QString completed =
            QStringLiteral("PDF Protection process completed. Output PDF file path: \r\n") + page.OutputFilePath();
        theApp.Log(completed);
        ShowOwnedMessage(page, completed);
    } else {
        // A run that wrote nothing must not say that it completed.
        const QString failed = QStringLiteral("PDF Protection process failed.\r\n") + failure;
        theApp.Log(failed);
        ShowOwnedMessage(page, failed);
    }

    kit::RunOnUiThread([&page, &failure] {
        page.ShowRunning(false);
        page.SetStatusText(failure.isEmpty() ? PROTECTION_COMPLETED_STATUS : PROTECTION_FAILED_STATUS);
        page.EnableEditControls(true);
    });
    theApp.SetProcessRunning(0);
}
