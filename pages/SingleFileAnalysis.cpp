// Next on the main page with the single-file choice: analyse the chosen file, ask for its password
// when it has one, keep its details for the pages that follow, and open the file details page.
#include "SealkitProjDlg.h"

#include "ui_CSealkitProjDlg.h"

#include "DecryptedCopy.h"
#include "EngineFailure.h"
#include "LoggedText.h"
#include "PDFFileDetails.h"
#include "PDFFileInfoDlg.h"
#include "PDFFilePasswordDlg.h"
#include "PdfEngine.h"
#include "SealkitProjApp.h"

#include <QFileInfo>

namespace {

// The busy flag is raised for the whole analysis and lowered on every way out of it.
class BusyWhileAnalysing {
public:
    // Raised on construction so that the busy refusals apply while the file is analysed.
    BusyWhileAnalysing() { theApp.SetProcessRunning(1); }
    ~BusyWhileAnalysing() { Release(); }
    BusyWhileAnalysing(const BusyWhileAnalysing&) = delete;
    BusyWhileAnalysing& operator=(const BusyWhileAnalysing&) = delete;
    // The destructor calls Release again, so a caller that released early sets the flag to 0 a
    // second time.
    void Release() { theApp.SetProcessRunning(0); }
};

}  // namespace

void CSealkitProjDlg::AnalyseSingleFile()
{
    const QString path = ui->m_editFilePath->text();
    // Checked before the busy flag is raised, so this early return leaves the flag untouched.
    if (path.isEmpty() || !QFileInfo::exists(path)) {
        Message(QStringLiteral("Please enter valid PDF file to continue the process."));
        return;
    }
    theApp.Log(LoggedText(path) + QStringLiteral(" pdf file selected"));
    BusyWhileAnalysing busy;
    CPdfEngine engine;
    theApp.m_strCurrentFilePath = path;

    const auto reportFailure = [this, &path](const QString& failure) {
        theApp.Log(LoggedText(path) + QStringLiteral("\r\n") + LoggedText(failure));
        Message(path + QStringLiteral("\r\n") + failure);
    };
    if (!engine.IsUsable()) {
        reportFailure(DescribeEngineFailure(engine));
        return;
    }

    QString password;
    // An empty password is tried first; an id of 0 means the analysis failed, and DPLLastErrorCode
    // tells why.
    int analysisId = engine.DPLAnalyseFile(path, password);
    if (analysisId == 0) {
        const int code = engine.DPLLastErrorCode();
        // Any positive code other than an invalid password ends the analysis with the engine's
        // description; a password error goes on to the prompt.
        if (code > 0 && code != PDF_ERROR_INVALID_PASSWORD) {
            reportFailure(DescribeEngineFailure(engine));
            return;
        }
        if (code == PDF_ERROR_INVALID_PASSWORD) {
            const QString notice =
                QStringLiteral("File is password protected, please enter password to continue the process.");
            theApp.Log(notice);
            Message(notice);
            CPDFFilePasswordDlg prompt(nullptr);
            if (prompt.DoModal() != kit::IDOK) {
                const QString leftText = QStringLiteral("Please enter password to continue the application.");
                Message(leftText);
                theApp.Log(leftText);
                return;
            }
            // The password is read from m_strFilePassword after the prompt returns IDOK; an empty
            // one is not retried.
            password = theApp.m_strFilePassword;
            if (!password.isEmpty())
                analysisId = engine.DPLAnalyseFile(path, password);
        }
    }

    theApp.ClearFileDetails();
    PDFFileDetails details;
    details.strPassword = password;
    // Listed in the order of the analysis item numbers, since each number from ANALYSIS_FILE_NAME
    // to ANALYSIS_MODIFICATION_DATE indexes this array directly; adding an item means keeping both
    // in step.
    QString* const items[] = {&details.strFileName, &details.strFileSize, &details.strAuthor,
                              &details.strTitle, &details.strSubject, &details.strKeywords,
                              &details.strCreator, &details.strProducer, &details.strPdfVersion,
                              &details.strPageCount, &details.strCreationDate, &details.strModificationDate};
    for (int item = ANALYSIS_FILE_NAME; item <= ANALYSIS_MODIFICATION_DATE; ++item)
        *items[item] = engine.DPLGetAnalysisInfo(analysisId, item);

    // An encrypted file gets a decrypted copy, made with the same password that opened it for
    // analysis.
    if (IsEncryptedAnalysisItem(engine.DPLGetAnalysisInfo(analysisId, ANALYSIS_ENCRYPTION))) {
        details.bEncrypted = 1;
        CDecryptedCopy copy;
        const QString failure = copy.Make(engine, path, password);
        if (!failure.isEmpty()) {
            // Without its decrypted copy the file cannot be protected: say so now, not at Protect.
            engine.DPLDeleteAnalysis(analysisId);
            reportFailure(failure);
            return;
        }
        details.strDecryptedFilePath = copy.Release();
    }
    theApp.m_vecFileDetails.push_back(details);
    theApp.LogLineEnd();
    engine.DPLDeleteAnalysis(analysisId);
    // Released before the next page opens, so that page does not see this analysis as a busy run.
    busy.Release();
    theApp.m_nFileMode = FILE_MODE_SINGLE;
    OpenNextPage(new CPDFFileInfoDlg(this));
}
