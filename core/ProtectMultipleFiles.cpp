/*
 * Runs the multiple-file protection on a worker thread. ProtectMultipleFilesThreadProc holds the
 * output folder for the run, checks once that the engine is usable, and hands each listed row to
 * ProtectRow until the list ends or the run is stopped. ProtectRow analyses the file on an engine
 * of its own, logs its description, and opens it (through a decrypted working copy when
 * encrypted). It then applies the information chosen on the page and the encryption settings, and
 * saves through COutputFolder. RunTally counts the outcomes, from which FinalText builds the
 * closing message and its log entry.
 */
#include "ProtectMultipleFiles.h"

#include "DecryptedCopy.h"
#include "EngineFailure.h"
#include "LoggedText.h"
#include "OutputFolder.h"
#include "PDFFileDetails.h"
#include "PdfEngine.h"
#include "ProtectionSteps.h"
#include "SealkitProjApp.h"
#include "UiThread.h"
#include "WorkerThreads.h"

#include <QStringList>

namespace {

const QString kOutputPrefix = QStringLiteral("TAVRIN_");

// Each row begun is counted in taken and then, once done, in protectedFiles or failed.
struct RunTally {
    int listed = 0;
    int taken = 0;
    int protectedFiles = 0;
    int failed = 0;
    bool engineMissing = false;
    QStringList remainingCopies;  // the failures of copies that could not be taken back, naming where they remain

    bool AllWritten() const { return !engineMissing && failed == 0 && taken == listed; }
};

// Reads and logs the analysis items the run uses, in the order of the file's description.
PDFFileDetails ReadAndLogDescription(CPdfEngine& engine, int analysisId)
{
    PDFFileDetails details;
    const auto item = [&engine, analysisId](int number) { return engine.DPLGetAnalysisInfo(analysisId, number); };
    theApp.Log(QStringLiteral("Selected PDF File description:"));
    // This table's order is the order of the log lines; each value is also stored in its field of
    // the record through the member pointer.
    const struct {
        int item;
        QString PDFFileDetails::*field;
        const char* label;
    } described[] = {
        {ANALYSIS_TITLE, &PDFFileDetails::strTitle, "PDF File Title: "},
        {ANALYSIS_SUBJECT, &PDFFileDetails::strSubject, "PDF File Subject: "},
        {ANALYSIS_AUTHOR, &PDFFileDetails::strAuthor, "PDF File Author: "},
        {ANALYSIS_CREATOR, &PDFFileDetails::strCreator, "PDF File Creator: "},
        {ANALYSIS_PRODUCER, &PDFFileDetails::strProducer, "PDF File Producer: "},
        {ANALYSIS_KEYWORDS, &PDFFileDetails::strKeywords, "PDF File Keywords: "},
    };
    for (const auto& entry : described) {
        details.*entry.field = item(entry.item);
        theApp.Log(QString::fromLatin1(entry.label) + LoggedText(details.*entry.field));
    }
    // The dates are logged only when present, in FormatPdfDate's form, but kept raw in the record,
    // which ChooseInformation passes on unchanged.
    details.strCreationDate = item(ANALYSIS_CREATION_DATE);
    if (!details.strCreationDate.isEmpty())
        theApp.Log(QStringLiteral("PDF File Creation Time: ") + LoggedText(FormatPdfDate(details.strCreationDate)));
    details.strModificationDate = item(ANALYSIS_MODIFICATION_DATE);
    if (!details.strModificationDate.isEmpty())
        theApp.Log(QStringLiteral("PDF File Modification Time: ") +
                   LoggedText(FormatPdfDate(details.strModificationDate)));
    details.strPdfVersion = item(ANALYSIS_PDF_VERSION);
    theApp.Log(QStringLiteral("PDF File Version: ") + LoggedText(details.strPdfVersion));
    theApp.LogLineEnd();
    // Any text but None marks the file encrypted, and this decides in ProtectRow whether a
    // decrypted working copy is made.
    details.bEncrypted = IsEncryptedAnalysisItem(item(ANALYSIS_ENCRYPTION)) ? 1 : 0;
    return details;
}

InformationValues ChooseInformation(const PDFFileDetails& own, const InformationChoice& choice)
{
    // This order must follow keepOwn, texts and the INFO_AUTHOR + i slots: author, title, subject,
    // keywords, creator. The version and dates always come from the file, and the producer always
    // from the choice.
    const QString* const ownValues[] = {&own.strAuthor, &own.strTitle, &own.strSubject, &own.strKeywords,
                                        &own.strCreator};
    InformationValues values;
    values[INFO_PDF_VERSION] = own.strPdfVersion;
    for (std::size_t i = 0; i < 5; ++i)
        values[INFO_AUTHOR + i] = choice.keepOwn[i] ? *ownValues[i] : choice.texts[i];
    values[INFO_PRODUCER] = choice.producer;
    values[INFO_CREATION_DATE] = own.strCreationDate;
    values[INFO_MODIFICATION_DATE] = own.strModificationDate;
    return values;
}

// One file from analysis to saved copy, on an engine instance of its own. Answers how the save went,
// with an empty failure when the copy was written. The decrypted working copy goes with the row.
COutputFolder::Saved ProtectRow(IMultipleFilesProtectionPage& page, COutputFolder& outputs, const FileListRow& row)
{
    const QString& listedPath = row.Path();
    CPdfEngine engine;
    const int analysisId = engine.DPLAnalyseFile(listedPath, row.password);
    if (analysisId == 0)
        return {QString(), DescribeEngineFailure(engine)};
    const PDFFileDetails own = ReadAndLogDescription(engine, analysisId);

    CDecryptedCopy workingCopy;
    QString pathToOpen = listedPath;
    // An encrypted file is loaded from its decrypted working copy, and workingCopy lives until
    // ProtectRow returns.
    if (own.bEncrypted) {
        const QString failure = workingCopy.Make(engine, listedPath, row.password);
        if (!failure.isEmpty())
            return {QString(), failure};
        pathToOpen = workingCopy.Path();
    }
    engine.DPLDeleteAnalysis(analysisId);
    if (!engine.DPLLoadFromFile(pathToOpen, row.password))
        return {QString(), DescribeEngineFailure(engine)};

    theApp.Log(QStringLiteral("Output PDF file details:"));
    // The choice is read from the page on the UI thread for each file, so a change made during the
    // run holds for the files after it.
    const InformationChoice choice = kit::RunOnUiThread([&page] { return page.ReadInformationChoice(); });
    // Encryption is applied only when setting the information succeeded; the first failure is the
    // one the row reports.
    QString failure = SetLoggedInformation(engine, ChooseInformation(own, choice));
    if (failure.isEmpty())
        failure = EncryptWithSettings(engine);
    if (!failure.isEmpty())
        return {QString(), failure};
    const COutputFolder::Saved saved = outputs.Save(engine, kOutputPrefix + page.GetFileNameFromPath(listedPath));
    if (saved.failure.isEmpty())
        theApp.Log(QStringLiteral("Output PDF file path: \r\n") + LoggedText(saved.path));
    return saved;
}

// What the run says at its end: the completion text, and how it went when not every file was written.
// The log takes it with its paths escaped.
QString FinalText(const RunTally& tally, const QString& folder, const QString& logFilePath)
{
    QString text = BATCH_COMPLETED_TEXT + folder;
    if (tally.AllWritten())
        return text;
    QStringList summary;
    if (tally.engineMissing)
        summary << ENGINE_MISSING_MESSAGE;
    summary << QStringLiteral("Protected %1 of %2 listed PDF file(s).").arg(tally.protectedFiles).arg(tally.listed);
    // With a log file the failures are named there; without one, the copies that could not be
    // taken back are listed in the message itself.
    if (tally.failed > 0 && theApp.m_LogFile.IsOpen()) {
        summary << QStringLiteral("%1 failed; the log file lists them:").arg(tally.failed)
                << logFilePath;
    } else if (tally.failed > 0) {
        summary << QStringLiteral("%1 failed; they could not be listed, as no log file could be created.")
                       .arg(tally.failed);
        // Nothing else would tell where these copies are.
        summary << tally.remainingCopies;
    }
    // Example: 5 listed, stopped after 3 taken with 1 failed, gives "Protected 2 of 5", "1 failed"
    // and "2 not processed."
    if (const int notTaken = tally.listed - tally.taken; notTaken > 0)
        summary << QStringLiteral("%1 not processed.").arg(notTaken);
    return text + QStringLiteral("\r\n") + summary.join(QStringLiteral("\r\n"));
}

}  // namespace

void ProtectMultipleFilesThreadProc(IMultipleFilesProtectionPage& page, const FileListRows& rows)
{
    RunTally tally;
    tally.listed = static_cast<int>(rows.size());
    COutputFolder outputs;
    // Anything thrown outside a row, such as from opening the folder or a page call, lands in the
    // outer catch, so the run still ends below.
    try {
        outputs.Open(page.OutputFolder());
        // With no usable engine the loop takes no row, and every listed file counts as not
        // processed.
        tally.engineMissing = !CPdfEngine().IsUsable();
        // The stop flag is read before each row, so a stop ends the run between files, never
        // within one.
        for (int index = 0; !tally.engineMissing && index < tally.listed && theApp.IsProcessRunning() != 0; ++index) {
            const FileListRow& row = rows.at(index);
            // taken is raised first, so the page shows a 1-based position: the first file is 1 of
            // N.
            ++tally.taken;
            kit::RunOnUiThread([&] { page.ShowFileInHand(tally.taken, tally.listed, row.Path()); });
            theApp.Log(LoggedText(row.Path()) + QStringLiteral(" is processing."));
            COutputFolder::Saved saved;
            try {
                saved = ProtectRow(page, outputs, row);
            } catch (...) {
                saved = {QString(), UNEXPECTED_FAILURE_MESSAGE};
            }
            if (saved.failure.isEmpty()) {
                ++tally.protectedFiles;
            } else {
                ++tally.failed;
                if (saved.copyRemains)
                    tally.remainingCopies << saved.failure;
                // A failure may name a folder (the temporary one's, say), so it is escaped like a path.
                theApp.Log(LoggedText(row.Path()) + QStringLiteral("\r\n") + LoggedText(saved.failure));
            }
        }
    } catch (...) {
        // The end below still runs: the page is given back and the message tells what was written.
    }

    // FinalText is built twice: the message gets the real folder and log paths, and the log gets
    // them escaped.
    const QString text = FinalText(tally, page.OutputFolder(), theApp.m_strLogFilePath);
    theApp.Log(FinalText(tally, LoggedText(page.OutputFolder()), LoggedText(theApp.m_strLogFilePath)));
    theApp.LogLineEnd();
    const QString currentFileText =
        tally.AllWritten() ? QStringLiteral("PDF Protection process completed")
                           : QStringLiteral("Protected %1 of %2 listed PDF file(s)").arg(tally.protectedFiles).arg(tally.listed);
    kit::RunOnUiThread([&] { page.EndRun(tally.listed, currentFileText); });
    theApp.SetProcessRunning(0);
    ShowNoticeFromWorker(page.MessageOwner(), text);
}
