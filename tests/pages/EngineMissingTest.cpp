// Without the engine library beside the program, every step that needs it says exactly that. The
// program looks for the library in its own folder first, so the steps run as hidden cases of a copy
// of this test program, placed in an empty folder and started as a child process.
#include "BatchTestSupport.h"
#include "EngineFailure.h"
#include "PDFFilePasswordDlg.h"
#include "PdfEngine.h"
#include "WizardDriver.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QProcess>

namespace {

// The failure line, a CRLF, then the missing-engine text: what the single-file run must show in
// its message box; its first line is also what the status label and the third-from-last log line
// must hold.
const QString kRunFailed = QStringLiteral("PDF Protection process failed.\r\n") + ENGINE_MISSING_MESSAGE;

// Writes a one-page PDF, plain.pdf, into the "in" test folder and returns its path; the password
// case encrypts a copy of it.
QString PlainInput()
{
    return PdfFixtures::WritePdf(TestFolder(QStringLiteral("in")) + QStringLiteral("/plain.pdf"),
                                 {.pages = 1, .info = {{"Title", QStringLiteral("T")}}});
}

}  // namespace

// Each hidden case runs in its own child process, so every step starts with fresh application
// state and loads nothing left over from another step.
TEST(EngineMissing, EveryStepSaysSoWhenTheProgramHasNoLibraryBesideIt)
{
    const QString folder = TestFolder(QStringLiteral("without-engine"));
    // The copy keeps the running program's file name, so only its folder differs.
    const QString copy = folder + QLatin1Char('/') + QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    ASSERT_TRUE(QFile::copy(QCoreApplication::applicationFilePath(), copy));
    // If the library were in the new folder, the children would test nothing, so the case stops
    // here.
    ASSERT_FALSE(QFileInfo::exists(folder + QStringLiteral("/BrelvoEngine.so")));

    // These names must match the hidden TEST names below exactly, DISABLED_ prefix included. A
    // name that matches nothing still exits with 0, and only the check on the summary line catches
    // it.
    for (const char* step : {"EngineMissing.DISABLED_AnalysisAtTheMainPagesNext", "EngineMissing.DISABLED_PasswordPromptOk",
                             "EngineMissing.DISABLED_SingleFileRun", "EngineMissing.DISABLED_AddingFiles",
                             "EngineMissing.DISABLED_BatchRun"}) {
        SCOPED_TRACE(step);
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove(QStringLiteral("LD_LIBRARY_PATH"));  // nor from the system's search
        child.setProcessEnvironment(environment);
        // Standard error is merged into standard output, so the text printed with a failed
        // expectation holds both.
        child.setProcessChannelMode(QProcess::MergedChannels);
        // The hidden cases carry the DISABLED_ prefix, so without --gtest_also_run_disabled_tests
        // the filter would select a test that is then skipped.
        child.start(copy, {QStringLiteral("--gtest_also_run_disabled_tests"),
                           QStringLiteral("--gtest_filter=") + QString::fromLatin1(step)});
        // Waits up to 110000 ms; a hung child fails the case, and the ASSERT skips the remaining
        // steps.
        ASSERT_TRUE(child.waitForFinished(110000));
        const QString output = QString::fromLocal8Bit(child.readAll());
        EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
        // Exit code 0 alone also comes from a run of zero tests, so the summary must report
        // exactly one passed test.
        EXPECT_TRUE(output.contains(QStringLiteral("[  PASSED  ] 1 test."))) << output.toStdString();
    }
}

// The hidden steps, run only by the test above in a folder without the library.

TEST(EngineMissing, DISABLED_AnalysisAtTheMainPagesNext)
{
    // Each hidden case first checks that the engine cannot be loaded; run from the normal build
    // folder, it stops here with this message.
    ASSERT_FALSE(CPdfEngine().IsUsable()) << "the library was found";
    const QString input = PlainInput();
    WizardDriver wizard;
    wizard.prompts.AnswerMessage();
    wizard.NextWithFile(input);

    // Exactly one message: the input path, CRLF, then the missing-engine text.
    EXPECT_EQ(wizard.prompts.MessageTexts(), QStringList{input + QStringLiteral("\r\n") + ENGINE_MISSING_MESSAGE});
    // The final empty entry is the text after the log's last line end.
    EXPECT_EQ(LogLines(), (QStringList{input + QStringLiteral(" pdf file selected"), input, ENGINE_MISSING_MESSAGE,
                                       QString()}));
    // Analysis failed, so no file information page was opened, the busy flag is down and no file
    // record was kept.
    EXPECT_EQ(wizard.Newest<CPDFFileInfoDlg>(), nullptr);
    EXPECT_EQ(theApp.IsProcessRunning(), 0);
    EXPECT_TRUE(theApp.m_vecFileDetails.empty());
}

TEST(EngineMissing, DISABLED_PasswordPromptOk)
{
    ASSERT_FALSE(CPdfEngine().IsUsable()) << "the library was found";
    // The locked file is put at the path theApp holds as current before the dialog is built.
    theApp.m_strCurrentFilePath = TestFolder(QStringLiteral("in")) + QStringLiteral("/locked.pdf");
    ASSERT_TRUE(PdfFixtures::Encrypt(PlainInput(), theApp.m_strCurrentFilePath, PdfFixtures::Cipher::Aes256,
                                     QStringLiteral("secret"), QStringLiteral("boss")));
    ScriptedPrompts prompts;
    // The engine message appears while OK is handled, inside the dialog's modal run, so its answer
    // is queued before OK is pressed. The modal dialog is the first recorded prompt and the
    // message is the second.
    prompts.AnswerModal([&prompts](QDialog& prompt) {
        prompts.AnswerMessage();
        Child<QLineEdit>(prompt, "m_editPassword")->setText(QStringLiteral("secret"));
        Child<QAbstractButton>(prompt, "m_btnOK")->click();
        return prompt.result();
    });
    CPDFFilePasswordDlg dialog;
    // With the engine missing, OK does not accept the password; the dialog ends as cancelled.
    EXPECT_EQ(dialog.DoModal(), kit::IDCANCEL);

    ASSERT_EQ(prompts.shown().size(), 2u);
    EXPECT_EQ(prompts.shown()[1].text, ENGINE_MISSING_MESSAGE);
    EXPECT_EQ(prompts.shown()[1].caption, QStringLiteral("Brelvo Sealkit(Demo) v18.0"));
    EXPECT_EQ(prompts.shown()[1].ownerName, QStringLiteral("CPDFFilePasswordDlg"));
}

TEST(EngineMissing, DISABLED_SingleFileRun)
{
    ASSERT_FALSE(CPdfEngine().IsUsable()) << "the library was found";
    PDFFileDetails details;
    details.strFileName = PlainInput();
    details.strPdfVersion = QStringLiteral("1.7");
    // Only a file name and a version are set in the record; the owner password stands in for what
    // the earlier pages would store.
    theApp.m_vecFileDetails = {details};
    theApp.m_strOwnerPassword = QStringLiteral("owner");
    ASSERT_TRUE(theApp.CreateLogFile());
    ScriptedPrompts prompts;
    CPDFDestinationPathDlg page(nullptr);
    page.Create();
    page.show();
    const QString folder = TestFolder(QStringLiteral("out"));
    Child<QLineEdit>(page, "m_editOutputFolder")->setText(folder);
    prompts.AnswerMessage();
    Child<QAbstractButton>(page, "m_btnProtect")->click();
    ASSERT_TRUE(WaitForWorkers());

    EXPECT_EQ(prompts.MessageTexts(), QStringList{kRunFailed});
    EXPECT_EQ(Child<QLabel>(page, "m_stcStatus")->text(), QStringLiteral("PDF Protection process failed."));
    // The failed run writes nothing into the output folder.
    EXPECT_TRUE(PdfFixtures::FolderEntries(folder).isEmpty());
    const QStringList lines = LogLines();
    EXPECT_EQ(lines.mid(lines.size() - 3),
              (QStringList{QStringLiteral("PDF Protection process failed."), ENGINE_MISSING_MESSAGE, QString()}));
}

TEST(EngineMissing, DISABLED_AddingFiles)
{
    ASSERT_FALSE(CPdfEngine().IsUsable()) << "the library was found";
    const QString first = PlainInput();
    // Two files are given so the case shows the probe stops after the first failure.
    const QString second = batch::Pdf(TestFolder(QStringLiteral("in")), QStringLiteral("second.pdf"));
    ScriptedPrompts prompts;
    CMultipleFilesDlg page(nullptr);
    ASSERT_TRUE(theApp.CreateLogFile());
    page.Create();
    page.show();
    // Three answers: the opening notice, the file chooser returning both paths, and one message
    // for the engine failure.
    prompts.AnswerMessage().AnswerOpenFiles({first, second}).AnswerMessage();
    Child<QAbstractButton>(page, "m_btnAddFiles")->click();
    ASSERT_TRUE(WaitForWorkers());

    // Said once, for the first file; no file is listed.
    EXPECT_EQ(prompts.MessageTexts().mid(1), QStringList{first + QStringLiteral("\r\n") + ENGINE_MISSING_MESSAGE});
    EXPECT_EQ(page.FileList().rowCount(), 0);
    EXPECT_EQ(theApp.IsProcessRunning(), 0);
}

TEST(EngineMissing, DISABLED_BatchRun)
{
    ASSERT_FALSE(CPdfEngine().IsUsable()) << "the library was found";
    CFileListModel list;
    // One row with no password, registered with theApp as the batch list the output page reads.
    list.Append({{FileIdentity::Of(PlainInput()), QString()}});
    theApp.SetFileListCtrl(&list);
    theApp.m_strOwnerPassword = QStringLiteral("owner");
    ASSERT_TRUE(theApp.CreateLogFile());
    ScriptedPrompts prompts;
    CPDFMultipleFileDesPathDlg page(nullptr);
    page.Create();
    page.show();
    const QString folder = TestFolder(QStringLiteral("out"));
    Child<QLineEdit>(page, "m_editOutputFolder")->setText(folder);
    prompts.AnswerMessage();
    Child<QAbstractButton>(page, "m_btnProtect")->click();
    ASSERT_TRUE(WaitForWorkers());

    // Completion text, the folder with a trailing slash, the missing-engine text, then the counts:
    // 0 protected of 1 listed, 1 not processed.
    const QString said = BATCH_COMPLETED_TEXT + folder + QStringLiteral("/\r\n") + ENGINE_MISSING_MESSAGE +
                         QStringLiteral("\r\nProtected 0 of 1 listed PDF file(s).\r\n1 not processed.");
    EXPECT_EQ(prompts.MessageTexts(), QStringList{said});
    // No file reached the processing step, so no line ends in " is processing.".
    EXPECT_TRUE(LogLines().filter(QStringLiteral(" is processing.")).isEmpty()) << "no file is taken";
    EXPECT_TRUE(PdfFixtures::FolderEntries(folder).isEmpty());
}
