/*
 * Exercises the single-file output page as the flow leaves it, over a real one-page PDF. The
 * fixture writes that input, fills the app's file details and owner password as the earlier pages
 * do, creates the log, then creates and shows the page; Protect starts a worker, and
 * ProtectAndWait queues an answer for the run's final message and waits for the worker to end. The
 * tests check how the output is named, which entries are refused, how each failure is reported and
 * logged, what happens when the output folder moves during a save through the after-publish hook,
 * and how the buttons behave while a run is busy.
 */
#include "OutputFolder.h"
#include "WizardDriver.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

#include <cstdio>
#include <unistd.h>

namespace {

const QString kWait = QStringLiteral("Please wait for the running process.");

// The message a finished run shows, with the output path after a line break.
QString Completed(const QString& output)
{
    return QStringLiteral("PDF Protection process completed. Output PDF file path: \r\n") + output;
}

// An output page for a real, unprotected input, as the flow leaves it.
class OutputPage : public ::testing::Test {
protected:
    // The page is constructed before the body runs but created only once the app state is set,
    // since the fields it shows, such as the title, come from those details.
    OutputPage() : page(nullptr)
    {
        input = PdfFixtures::WritePdf(TestFolder(QStringLiteral("in")) + QStringLiteral("/input.pdf"),
                                      {.pages = 1, .info = {{"Title", QStringLiteral("Original")}}});
        PDFFileDetails details;
        details.strFileName = input;
        details.strTitle = QStringLiteral("Original");
        details.strPdfVersion = QStringLiteral("1.7");
        theApp.m_vecFileDetails = {details};
        theApp.m_strOwnerPassword = QStringLiteral("owner");
        theApp.CreateLogFile();
        page.Create();
        page.show();
    }
    void Type(const char* edit, const QString& text) { Child<QLineEdit>(page, edit)->setText(text); }
    void Protect() { Child<QAbstractButton>(page, "m_btnProtect")->click(); }
    // The answer is queued before the click so the run's final message gets one; the wait is
    // asserted so a run that never ends stops the test.
    void ProtectAndWait()
    {
        prompts.AnswerMessage();
        Protect();
        ASSERT_TRUE(WaitForWorkers());
    }
    // Idle means no process runs, the title field is editable again and the progress bar is
    // hidden.
    bool Idle()
    {
        return theApp.IsProcessRunning() == 0 && Child<QLineEdit>(page, "m_editTitle")->isEnabled() &&
               !Child<QProgressBar>(page, "m_progressBar")->isVisible();
    }

    ScriptedPrompts prompts;
    QString input;
    CPDFDestinationPathDlg page;
};

}  // namespace

TEST_F(OutputPage, OpensFilledFromTheAnalysedFile)
{
    EXPECT_EQ(Child<QLineEdit>(page, "m_editTitle")->text(), QStringLiteral("Original"));
    EXPECT_EQ(Child<QLineEdit>(page, "m_editProducer")->text(), QStringLiteral("Brelvo Sealkit v18.0 by Brelvo Tools"));
    EXPECT_TRUE(Child<QLineEdit>(page, "m_editProducer")->isReadOnly());
    EXPECT_EQ(Child<QLineEdit>(page, "m_editOutputFileName")->text(), QStringLiteral("Resultant.pdf"));
    EXPECT_TRUE(Child<QLineEdit>(page, "m_editOutputFolder")->text().isEmpty());
    EXPECT_EQ(Child<QLabel>(page, "m_stcStatus")->text(), QStringLiteral("Click Protect PDF button to continue the process."));
    EXPECT_FALSE(Child<QProgressBar>(page, "m_progressBar")->isVisible());
    EXPECT_EQ(page.InputFilePath(), input);
    EXPECT_EQ(Child<QPushButton>(page, "m_btnProtect")->toolTip(), QStringLiteral("Protect the PDF file"));
}

TEST_F(OutputPage, NamesTheOutputAndNeverReplacesAFile)
{
    const QString folder = TestFolder(QStringLiteral("out"));
    // Every row protects the same input into the same folder, so each taken name pushes a number
    // in front: the second Resultant.pdf becomes 0Resultant.pdf, the third 1Resultant.pdf. report
    // gets .pdf added, report.PDF does too, and old.pdf.bak is kept as typed.
    const struct {
        const char* folderText;  // relative to the output folder; "" = the folder itself
        const char* name;
        const char* expected;
    } table[] = {
        {"", "Resultant.pdf", "Resultant.pdf"},
        {"", "Resultant.pdf", "0Resultant.pdf"},
        {"/", "Resultant.pdf", "1Resultant.pdf"},  // a final separator is used as typed
        {"", "report", "report.pdf"},
        {"", "report.PDF", "report.PDF.pdf"},
        {"", "old.pdf.bak", "old.pdf.bak"},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.expected);
        Type("m_editOutputFolder", folder + QString::fromLatin1(row.folderText));
        Type("m_editOutputFileName", QString::fromLatin1(row.name));
        ProtectAndWait();
        const QString expected = folder + QLatin1Char('/') + QString::fromLatin1(row.expected);
        EXPECT_EQ(prompts.MessageTexts().last(), Completed(expected));
        EXPECT_TRUE(QFile::exists(expected));
    }
    // Protecting into the input's own folder under the input's own name leaves the input alone.
    QFile original(input);
    // The input's bytes are read first so they can be compared after a run aimed at the input's
    // own name, which comes out as 0input.pdf.
    ASSERT_TRUE(original.open(QIODevice::ReadOnly));
    const QByteArray before = original.readAll();
    original.close();
    Type("m_editOutputFolder", QFileInfo(input).absolutePath());
    Type("m_editOutputFileName", QStringLiteral("input.pdf"));
    ProtectAndWait();
    EXPECT_EQ(prompts.MessageTexts().last(), Completed(QFileInfo(input).absolutePath() + QStringLiteral("/0input.pdf")));
    ASSERT_TRUE(original.open(QIODevice::ReadOnly));
    EXPECT_EQ(original.readAll(), before);
}

TEST_F(OutputPage, RefusesAFolderThatNamesNothingAndAnEmptyName)
{
    // Both folder rows, the empty text and the path that does not exist, get the same message; a
    // real folder with an empty name gets the name message.
    const struct {
        QString folder;
        QString name;
        const char* message;
    } table[] = {
        {QString(), QStringLiteral("a.pdf"), "Please select valid folder path to save output PDF file."},
        {QStringLiteral("/no/such/folder"), QStringLiteral("a.pdf"), "Please select valid folder path to save output PDF file."},
        {TestFolder(QStringLiteral("out")), QString(), "Please enter PDF file name."},
    };
    for (const auto& row : table) {
        // Each row clears the record and queues one answer, so MessageTexts holds only that row's
        // refusal.
        prompts.ClearRecord();
        prompts.AnswerMessage();
        Type("m_editOutputFolder", row.folder);
        Type("m_editOutputFileName", row.name);
        Protect();
        EXPECT_EQ(prompts.MessageTexts(), QStringList{QString::fromLatin1(row.message)});
        EXPECT_EQ(theApp.IsProcessRunning(), 0);
    }
    EXPECT_EQ(LogLines(), QStringList{QString()}) << "a refused Protect logs nothing";
}

TEST_F(OutputPage, AnInputThatVanishedFailsTheRunWithTheEnginesMessage)
{
    const QString folder = TestFolder(QStringLiteral("out"));
    // The input is deleted after the page was filled, so the failure comes from the run itself,
    // with the engine's text after the line break.
    QFile::remove(input);
    Type("m_editOutputFolder", folder);
    ProtectAndWait();

    const QString failed = QStringLiteral("PDF Protection process failed.\r\nFile not found.");
    EXPECT_EQ(prompts.MessageTexts(), QStringList{failed});
    EXPECT_TRUE(PdfFixtures::FolderEntries(folder).isEmpty()) << "no output, no stray file";
    EXPECT_TRUE(Idle());
    EXPECT_EQ(Child<QLabel>(page, "m_stcStatus")->text(), QStringLiteral("PDF Protection process failed."));
    const QStringList lines = LogLines();
    // The last four log lines: the details header, the failure, the engine's text and the empty
    // string after the final line break.
    EXPECT_EQ(lines.mid(lines.size() - 4),
              (QStringList{QStringLiteral("Output PDF file details:"), QStringLiteral("PDF Protection process failed."),
                           QStringLiteral("File not found."), QString()}));
}

TEST_F(OutputPage, AnOutputPlaceThatCannotBeWrittenFailsTheRunAndLeavesNothing)
{
    // A file where the folder should be passes the folder check, as root cannot write below it.
    const QString notAFolder = TestFolder(QStringLiteral("out")) + QStringLiteral("/file");
    QFile blocker(notAFolder);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    Type("m_editOutputFolder", notAFolder);
    ProtectAndWait();

    EXPECT_EQ(prompts.MessageTexts(), QStringList{QStringLiteral("PDF Protection process failed.\r\nCould not open output file.")});
    // Only the blocking file remains: no output and no stray file beside it.
    EXPECT_EQ(PdfFixtures::FolderEntries(TestFolder(QStringLiteral("out"))), QStringList{QStringLiteral("file")});
    EXPECT_TRUE(Idle());
}

TEST_F(OutputPage, ACopyWhoseFolderMovesWhileItIsSavedIsTakenBackAndTheRunFails)
{
    const QString folder = TestFolder(QStringLiteral("out"));
    const QString moved = folder + QStringLiteral("-moved");
    const QString elsewhere = TestFolder(QStringLiteral("elsewhere"));
    // The hook runs after the copy is published into the folder; it moves the folder away and puts
    // a link to `elsewhere` at its old name, and is cleared right after the run.
    COutputFolder::SetAfterPublishForTests([&] {
        EXPECT_EQ(::rename(QFile::encodeName(folder).constData(), QFile::encodeName(moved).constData()), 0);
        EXPECT_EQ(::symlink(QFile::encodeName(elsewhere).constData(), QFile::encodeName(folder).constData()), 0);
    });
    Type("m_editOutputFolder", folder);
    ProtectAndWait();
    COutputFolder::SetAfterPublishForTests({});

    EXPECT_EQ(prompts.MessageTexts(),
              QStringList{QStringLiteral("PDF Protection process failed.\r\n") + OUTPUT_FOLDER_CHANGED_MESSAGE});
    // `moved` is the real folder, where the copy had been published; its being empty shows the
    // copy was removed, and an empty `elsewhere` shows nothing went through the link.
    EXPECT_TRUE(PdfFixtures::FolderEntries(moved).isEmpty()) << "the copy published there was taken back";
    EXPECT_TRUE(PdfFixtures::FolderEntries(elsewhere).isEmpty()) << "written through the planted link";
    EXPECT_TRUE(Idle());
    const QStringList lines = LogLines();
    EXPECT_EQ(lines.mid(lines.size() - 3),
              (QStringList{QStringLiteral("PDF Protection process failed."), OUTPUT_FOLDER_CHANGED_MESSAGE, QString()}));
}

TEST_F(OutputPage, ACopyThatCannotBeTakenBackFailsTheRunNamingWhereItRemains)
{
    const QString folder = TestFolder(QStringLiteral("out"));
    // The new name holds a line break, which the message keeps as it is and the log must escape.
    const QString moved = folder + QStringLiteral("-\nmoved");
    COutputFolder::SetAfterPublishForTests([&] {
        // The copy's removal is blocked in the moved folder, so the run cannot take it back and
        // has to name where it is.
        EXPECT_TRUE(MoveFolderBlockingItsCopysRemoval(QFile::encodeName(folder), QFile::encodeName(moved),
                                                      "Resultant.pdf"));
    });
    Type("m_editOutputFolder", folder);
    ProtectAndWait();
    COutputFolder::SetAfterPublishForTests({});

    const QString notRemoved = QStringLiteral("The output folder was moved or replaced while the copy was written, and "
                                              "the copy could not be removed; it remains at ");
    EXPECT_EQ(prompts.MessageTexts(), QStringList{QStringLiteral("PDF Protection process failed.\r\n") + notRemoved +
                                                  moved + QStringLiteral("/Resultant.pdf")});
    EXPECT_TRUE(Idle());
    EXPECT_EQ(Child<QLabel>(page, "m_stcStatus")->text(), QStringLiteral("PDF Protection process failed."));
    const QStringList lines = LogLines();
    EXPECT_EQ(lines.mid(lines.size() - 3),
              (QStringList{QStringLiteral("PDF Protection process failed."),
                           notRemoved + folder + QStringLiteral("-\\nmoved/Resultant.pdf"), QString()}))
        << "the log escapes the folder's new name";
}

TEST_F(OutputPage, TwoQuickPressesStartOneRunAndTheRunOwnsThePage)
{
    const QString folder = TestFolder(QStringLiteral("out"));
    Type("m_editOutputFolder", folder);
    int busyWhileReporting = -1;
    bool editsDisabledWhileReporting = false;
    prompts.AnswerMessage();  // the second press: please wait
    // The two presses come back to back, before the worker can finish, so only one run starts.
    Protect();
    Protect();
    // The run's final message, seen while it is shown.
    prompts.AnswerMessage();
    ASSERT_TRUE(WaitUntil([&] {
        if (prompts.MessageTexts().size() == 2 && busyWhileReporting < 0) {
            busyWhileReporting = theApp.IsProcessRunning();
            editsDisabledWhileReporting = !Child<QLineEdit>(page, "m_editTitle")->isEnabled();
        }
        return !theApp.IsWorkerActive();
    }));
    EXPECT_EQ(prompts.MessageTexts().front(), kWait);
    // One output file and one log line equal to the header show that a single run took place.
    EXPECT_EQ(PdfFixtures::FolderEntries(folder), QStringList{QStringLiteral("Resultant.pdf")});
    EXPECT_EQ(LogLines().count(QStringLiteral("Output PDF File path: ")), 1);
    EXPECT_TRUE(Idle());
    EXPECT_EQ(Child<QLabel>(page, "m_stcStatus")->text(), QStringLiteral("PDF Protection process completed."));
}

TEST_F(OutputPage, WhileARunIsBusyBackCloseAndBrowseRefuse)
{
    // The busy flag is set by hand; each of the four buttons, Protect among them, answers with one
    // OK message and leaves the page as it is.
    theApp.SetProcessRunning(1);
    for (const char* button : {"m_btnBack", "m_btnClose", "m_btnBrowseFolder", "m_btnProtect"}) {
        prompts.ClearRecord();
        prompts.AnswerMessage();
        Child<QAbstractButton>(page, button)->click();
        ASSERT_EQ(prompts.shown().size(), 1u) << button;
        EXPECT_EQ(prompts.shown().front().text, kWait) << button;
        EXPECT_EQ(prompts.shown().front().buttons, kit::MessageButtons::Ok) << button;
        EXPECT_EQ(prompts.shown().front().icon, kit::MessageIcon::Information) << button;
    }
    EXPECT_TRUE(page.isVisible());
    // The flag lives in the shared app object, so it is cleared at the end.
    theApp.SetProcessRunning(0);
}

TEST_F(OutputPage, CloseAlsoLogsTheLogPath)
{
    // Yes to the close question, OK to the path message.
    prompts.AnswerMessage(kit::IDYES).AnswerMessage();
    Child<QAbstractButton>(page, "m_btnClose")->click();
    const QString text = QStringLiteral("Log file path:\r\n") + theApp.m_strLogFilePath;
    EXPECT_EQ(prompts.MessageTexts().last(), text);
    // Unlike the main page, this close also writes the log path into the log, over two lines.
    EXPECT_EQ(LogLines(), (QStringList{QStringLiteral("Application closed."), QStringLiteral("Log file path:"),
                                       theApp.m_strLogFilePath, QString()}));
}

TEST_F(OutputPage, BrowseTakesAnExistingFolderExactlyAsChosen)
{
    TestFolder(QStringLiteral("chosen"));
    // "chosen" is made as well, so a name trimmed of its trailing space would still lead to an
    // existing folder; only the exact text comparison tells the two apart.
    const QString folder = TestFolder(QStringLiteral("chosen "));  // Linux names may end in spaces
    prompts.AnswerFolder(folder);
    Child<QAbstractButton>(page, "m_btnBrowseFolder")->click();
    EXPECT_EQ(Child<QLineEdit>(page, "m_editOutputFolder")->text(), folder);
    EXPECT_EQ(prompts.shown().front().caption, QStringLiteral("Select location to save file(s)."));

    // An empty answer stands for a cancelled chooser.
    prompts.AnswerFolder(QString());
    Child<QAbstractButton>(page, "m_btnBrowseFolder")->click();
    EXPECT_EQ(Child<QLineEdit>(page, "m_editOutputFolder")->text(), folder) << "cancel keeps the folder";
}
