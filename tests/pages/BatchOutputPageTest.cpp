// The batch output page itself: its fields, Default boxes, refusals and the folder it accepts. The
// run it starts is in BatchRunTest.cpp.
#include "BatchTestSupport.h"
#include "PDFMultipleFileDesPathDlg.h"

#include <QCheckBox>

#include <atomic>

namespace {

// Default boxes paired by index with kEdits; the opening test walks both arrays with one index, so
// they must keep the same order and length.
const char* const kBoxes[] = {"m_chkDefaultAuthor", "m_chkDefaultTitle", "m_chkDefaultSubject", "m_chkDefaultKeywords",
                              "m_chkDefaultCreator"};
const char* const kEdits[] = {"m_editAuthor", "m_editTitle", "m_editSubject", "m_editKeywords", "m_editCreator"};
// The information text that each guarded button shows while a worker thread is active.
const QString kWait = QStringLiteral("Please wait for the running process.");

// Each test gets a fresh log and one output page with no parent, created and shown; prompts is
// declared before page, so it is built before the page and destroyed after it.
class BatchOutputPage : public ::testing::Test {
protected:
    BatchOutputPage() : page(nullptr)
    {
        // The log comes first; ProtectNeedsAnExistingFolder reads its lines after the refusals.
        theApp.CreateLogFile();
        page.Create();
        page.show();
    }
    QLineEdit* Edit(const char* name) { return Child<QLineEdit>(page, name); }
    QCheckBox* Box(const char* name) { return Child<QCheckBox>(page, name); }
    void Click(const char* button) { Child<QAbstractButton>(page, button)->click(); }

    ScriptedPrompts prompts;
    CPDFMultipleFileDesPathDlg page;
};

}  // namespace

// On opening, every Default box is ticked and its edit is disabled and empty, so each field comes
// from the input; the producer edit holds a fixed read-only value, and Stop and the progress bar
// stay hidden.
TEST_F(BatchOutputPage, OpensWithEveryFieldKeptFromItsInput)
{
    for (std::size_t i = 0; i < std::size(kBoxes); ++i) {
        EXPECT_TRUE(Box(kBoxes[i])->isChecked()) << kBoxes[i];
        EXPECT_FALSE(Edit(kEdits[i])->isEnabled()) << kEdits[i];
        EXPECT_TRUE(Edit(kEdits[i])->text().isEmpty()) << kEdits[i];
    }
    EXPECT_EQ(Edit("m_editProducer")->text(), QStringLiteral("Brelvo Sealkit v18.0 by Brelvo Tools"));
    EXPECT_TRUE(Edit("m_editProducer")->isReadOnly());
    EXPECT_TRUE(Edit("m_editOutputFolder")->text().isEmpty());
    EXPECT_EQ(Edit("m_editCurrentFile")->text(), QStringLiteral("Click Protect PDF button to continue the process"));
    EXPECT_TRUE(batch::Text(page, "m_stcFileCounter").isEmpty());
    EXPECT_TRUE(batch::Text(page, "m_stcStatus").isEmpty());
    EXPECT_FALSE(Child<QWidget>(page, "m_btnStop")->isVisible());
    EXPECT_FALSE(Child<QWidget>(page, "m_progressBar")->isVisible());
    EXPECT_EQ(Child<QWidget>(page, "m_btnProtect")->toolTip(), QStringLiteral("Protect the PDF file"));
}

TEST_F(BatchOutputPage, ADefaultBoxDecidesWhetherItsEditCanBeTyped)
{
    // Unticking a box enables its edit; ticking it again disables the edit but keeps the text
    // already typed.
    Box("m_chkDefaultTitle")->click();
    EXPECT_TRUE(Edit("m_editTitle")->isEnabled());
    Edit("m_editTitle")->setText(QStringLiteral("Typed"));
    Box("m_chkDefaultTitle")->click();
    EXPECT_FALSE(Edit("m_editTitle")->isEnabled());
    EXPECT_EQ(Edit("m_editTitle")->text(), QStringLiteral("Typed"));

    // A run disables the folder and the edits in use, and gives back exactly those.
    Box("m_chkDefaultAuthor")->click();
    page.EnableEditControls(false);
    EXPECT_FALSE(Edit("m_editAuthor")->isEnabled());
    EXPECT_FALSE(Edit("m_editOutputFolder")->isEnabled());
    page.EnableEditControls(true);
    EXPECT_TRUE(Edit("m_editAuthor")->isEnabled());
    EXPECT_TRUE(Edit("m_editOutputFolder")->isEnabled());
    // Title was ticked again above and the other three were never unticked, so all four stay
    // disabled once EnableEditControls(true) gives back only the author edit and the folder.
    for (const char* edit : {"m_editTitle", "m_editSubject", "m_editKeywords", "m_editCreator"})
        EXPECT_FALSE(Edit(edit)->isEnabled()) << edit;
}

TEST_F(BatchOutputPage, TheRunsDisplayAndTheOutputName)
{
    // File 2 of 3 sets the counter to [2/3], the current-file edit to its path and the progress
    // bar to the index 2.
    page.ShowFileInHand(2, 3, QStringLiteral("/in/b.pdf"));
    EXPECT_EQ(batch::Text(page, "m_stcFileCounter"), QStringLiteral("[2/3]"));
    EXPECT_EQ(Edit("m_editCurrentFile")->text(), QStringLiteral("/in/b.pdf"));
    EXPECT_EQ(Child<QProgressBar>(page, "m_progressBar")->value(), 2);

    const struct {
        const char* path;
        const char* name;
    } names[] = {{"/in/folder/report.pdf", "report.pdf"}, {"report.pdf", ""}, {"/in/folder/", ""}};
    for (const auto& row : names)
        EXPECT_EQ(page.GetFileNameFromPath(QString::fromLatin1(row.path)), QString::fromLatin1(row.name)) << row.path;
}

TEST_F(BatchOutputPage, ProtectNeedsAnExistingFolder)
{
    const QString file = batch::Pdf(TestFolder(QStringLiteral("out")), QStringLiteral("a.pdf"));
    // An empty text, a folder that does not exist and a path to an existing file are each refused
    // with the same message, and no worker is started.
    for (const QString& folder : {QString(), QStringLiteral("/no/such/folder"), file}) {
        prompts.ClearRecord();
        prompts.AnswerMessage();
        Edit("m_editOutputFolder")->setText(folder);
        Click("m_btnProtect");
        EXPECT_EQ(prompts.MessageTexts(), QStringList{QStringLiteral("Please select valid folder path to save output PDF file.")})
            << folder.toStdString();
        EXPECT_FALSE(theApp.IsWorkerActive());
    }
    // LogLines gives a single empty string here, so none of the three refusals wrote a line.
    EXPECT_EQ(LogLines(), QStringList{QString()});
}

TEST_F(BatchOutputPage, WhileARunWorksProtectBrowseBackAndCloseRefuse)
{
    // The worker spins until release is set, which keeps the app's worker active through the whole
    // loop of clicks.
    std::atomic<bool> release{false};
    theApp.BeginWorkerThread([&release] {
        while (!release)
            std::this_thread::yield();
    });
    // Close is refused too while the worker runs, so the page stays shown after all four clicks.
    for (const char* button : {"m_btnProtect", "m_btnBrowseFolder", "m_btnBack", "m_btnClose"}) {
        prompts.ClearRecord();
        prompts.AnswerMessage();
        Click(button);
        EXPECT_EQ(prompts.MessageTexts(), QStringList{kWait}) << button;
        EXPECT_EQ(prompts.shown().front().icon, kit::MessageIcon::Information) << button;
    }
    EXPECT_TRUE(page.isVisible());
    // Released before waiting; otherwise WaitForWorkers would wait on a loop that never ends.
    release = true;
    ASSERT_TRUE(WaitForWorkers());
}

TEST_F(BatchOutputPage, BrowseTakesAnExistingFolderExactlyAsChosen)
{
    // A sibling named chosen exists, so the folder chosen with a trailing space must be kept
    // exactly, not trimmed into the other one.
    TestFolder(QStringLiteral("chosen"));
    const QString folder = TestFolder(QStringLiteral("chosen "));
    prompts.AnswerFolder(folder);
    Click("m_btnBrowseFolder");
    EXPECT_EQ(Edit("m_editOutputFolder")->text(), folder);
    EXPECT_EQ(prompts.shown().front().caption, QStringLiteral("Select location to save file(s)."));

    // An empty answer, as from a cancelled folder dialog, leaves the earlier folder in the edit.
    prompts.AnswerFolder(QString());
    Click("m_btnBrowseFolder");
    EXPECT_EQ(Edit("m_editOutputFolder")->text(), folder);
}
