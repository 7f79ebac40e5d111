/*
 * Drives the main page through its own buttons and its Help menu, with every dialog answered by
 * the scripted prompts and checked from their record and from the log. Each test calls Open, which
 * registers the window set and the page with the app, creates and shows the page, and links the
 * page's finished signal to the `quit` flag; the close tests wait on that flag to see the program
 * end. The tests cover the opening state and the log set-up, the two mode choices, Browse, the
 * busy and close questions, Next and the Help menu.
 */
#include "ApplicationWindows.h"
#include "SealkitProjApp.h"
#include "SealkitProjDlg.h"
#include "ScriptedPrompts.h"
#include "TestUtil.h"

#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>

#include <gtest/gtest.h>

namespace {

// kTitle is the caption on the page and on its messages; kWait is the reply to an action while a
// process runs.
const QString kTitle = QStringLiteral("Brelvo Sealkit(Demo) v18.0");
const QString kWait = QStringLiteral("Please wait for the running process.");

class MainPage : public ::testing::Test {
protected:
    // The app is told of the window set and the page before Create; opening is where the log is
    // set up and an earlier run's folder removed, as the first test checks.
    void Open()
    {
        theApp.SetWindows(&windows);
        theApp.SetMainWindow(&page);
        page.Create();
        page.show();
        QObject::connect(&page, &QDialog::finished, [this] { quit = true; });
    }
    void Click(const char* name) { Child<QAbstractButton>(page, name)->click(); }
    QLineEdit* PathBox() { return Child<QLineEdit>(page, "m_editFilePath"); }
    QRadioButton* Single() { return Child<QRadioButton>(page, "m_radioSingleFile"); }
    QRadioButton* Multiple() { return Child<QRadioButton>(page, "m_radioMultipleFiles"); }
    // Triggers every action of the Help button's menu whose text equals `item`; a missing menu
    // ends only this helper, through the failed assertion.
    void TriggerHelpMenu(const QString& item)
    {
        QMenu* menu = Child<QPushButton>(page, "m_btnHelp")->menu();
        ASSERT_NE(menu, nullptr);
        for (QAction* action : menu->actions()) {
            if (action->text() == item)
                action->trigger();
        }
    }

    // Declared before the page, so the prompts are made before it and destroyed after it.
    ScriptedPrompts prompts;
    CApplicationWindows windows;
    CSealkitProjDlg page;
    bool quit = false;
};

}  // namespace

TEST_F(MainPage, OpensWithTheSingleFileChoiceAndAFreshLog)
{
    // A folder left in the temp area by an earlier run, which opening the page must remove.
    const QString earlierRun = RuntimeTempFolder() + QStringLiteral("/old");
    QDir().mkpath(earlierRun);
    Open();

    EXPECT_TRUE(Single()->isChecked());
    EXPECT_FALSE(Multiple()->isChecked());
    EXPECT_TRUE(PathBox()->isEnabled());
    EXPECT_TRUE(PathBox()->text().isEmpty());
    EXPECT_TRUE(Child<QPushButton>(page, "m_btnBrowseFile")->isEnabled());
    EXPECT_EQ(page.windowTitle(), kTitle);
    EXPECT_FALSE(QDir(earlierRun).exists());
    EXPECT_TRUE(theApp.m_LogFile.IsOpen());
    // The log exists but is empty: opening writes nothing.
    EXPECT_EQ(LogLines(), QStringList{QString()});
    EXPECT_FALSE(Child<QWidget>(page, "m_btnCaptionClose")->isVisibleTo(&page));
    EXPECT_EQ(Child<QPushButton>(page, "m_btnNext")->toolTip(), QStringLiteral("Click next to continue the application"));
    EXPECT_EQ(Child<QPushButton>(page, "m_btnClose")->toolTip(), QStringLiteral("Close the application"));
    EXPECT_EQ(Child<QPushButton>(page, "m_btnHelp")->toolTip(), QStringLiteral("Help for Brelvo Sealkit"));
    EXPECT_EQ(Child<QWidget>(page, "m_btnMinimize")->toolTip(), QStringLiteral("Minimize the application"));
    EXPECT_TRUE(prompts.shown().empty());
}

TEST_F(MainPage, ALogThatCannotBeCreatedIsReportedAndThePageStillOpens)
{
    QDir().mkpath(QDir::homePath() + QStringLiteral("/Desktop"));
    // A plain file where the log folder would go makes the log impossible to create; the single
    // message is answered and the page opens anyway.
    QFile blocker(QDir::homePath() + QStringLiteral("/Desktop/Brelvo Sealkit"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    prompts.AnswerMessage();
    Open();

    EXPECT_EQ(prompts.MessageTexts(), QStringList{QStringLiteral("Log File Cannot be created")});
    EXPECT_EQ(prompts.shown().front().caption, kTitle);
    EXPECT_TRUE(Single()->isChecked());
    EXPECT_TRUE(PathBox()->isEnabled());
}

TEST_F(MainPage, ALinkedLogFolderIsReportedAsALogThatCannotBeCreated)
{
    const QString elsewhere = TestFolder(QStringLiteral("elsewhere"));
    QDir().mkpath(QDir::homePath() + QStringLiteral("/Desktop"));
    // The log folder's name is a link to a folder elsewhere; it is refused like a blocked folder
    // and nothing is written through it.
    ASSERT_TRUE(QFile::link(elsewhere, QDir::homePath() + QStringLiteral("/Desktop/Brelvo Sealkit")));
    prompts.AnswerMessage();
    Open();

    EXPECT_EQ(prompts.MessageTexts(), QStringList{QStringLiteral("Log File Cannot be created")});
    EXPECT_TRUE(QDir(elsewhere).isEmpty());
    EXPECT_TRUE(Single()->isChecked());
}

TEST_F(MainPage, TheTwoChoicesSetEachOtherAndThePathSurvives)
{
    Open();
    // Text typed by hand must survive the switch to the list choice, which only disables the box
    // and Browse.
    PathBox()->setText(QStringLiteral("/typed/by/hand.pdf"));
    Multiple()->click();
    EXPECT_TRUE(Multiple()->isChecked());
    EXPECT_FALSE(Single()->isChecked());
    EXPECT_FALSE(PathBox()->isEnabled());
    EXPECT_FALSE(Child<QPushButton>(page, "m_btnBrowseFile")->isEnabled());
    Multiple()->click();
    EXPECT_TRUE(Multiple()->isChecked()) << "clicking the selected choice keeps it";
    Single()->click();
    EXPECT_TRUE(Single()->isChecked());
    EXPECT_FALSE(Multiple()->isChecked());
    EXPECT_TRUE(PathBox()->isEnabled());
    EXPECT_EQ(PathBox()->text(), QStringLiteral("/typed/by/hand.pdf"));
    EXPECT_TRUE(prompts.shown().empty()) << "a typed path is not looked at before Next";
}

TEST_F(MainPage, BrowseWarnsEveryTimeAndTakesOnlyAChosenFile)
{
    Open();
    // Each Browse shows the warning first, then the file chooser; the first pick is taken, the
    // second returns no file.
    prompts.AnswerMessage().AnswerOpenFiles({QStringLiteral("/docs/report.pdf")});
    Click("m_btnBrowseFile");
    EXPECT_EQ(PathBox()->text(), QStringLiteral("/docs/report.pdf"));

    prompts.AnswerMessage().AnswerOpenFiles({});
    Click("m_btnBrowseFile");
    EXPECT_EQ(PathBox()->text(), QStringLiteral("/docs/report.pdf")) << "cancel keeps the box";

    // Four records: warning, chooser, warning, chooser.
    ASSERT_EQ(prompts.shown().size(), 4u);
    for (int i : {0, 2}) {
        EXPECT_EQ(prompts.shown()[static_cast<size_t>(i)].text, QStringLiteral("Please make sure that PDF file is not corrupted."));
        EXPECT_EQ(prompts.shown()[static_cast<size_t>(i)].icon, kit::MessageIcon::Information);
    }
    EXPECT_EQ(prompts.shown()[1].kind, ScriptedPrompts::Kind::OpenFiles);
    EXPECT_EQ(prompts.shown()[1].caption, QStringLiteral(".PDF Files (*.pdf) (*pdf)"))
        << "the description, then the pattern *pdf";
    EXPECT_TRUE(prompts.shown()[1].hidesFilterDetails) << "only the description is shown";
    EXPECT_EQ(LogLines(), QStringList{QString()}) << "browsing logs nothing";
}

TEST_F(MainPage, WhileBusyNextBrowseAndCloseOnlyAskToWait)
{
    Open();
    // The running flag is set directly, with no process started; each button then shows the wait
    // question alone, Close included.
    theApp.SetProcessRunning(1);
    for (const char* button : {"m_btnNext", "m_btnBrowseFile", "m_btnClose"}) {
        prompts.ClearRecord();
        prompts.AnswerMessage(kit::IDYES);
        Click(button);
        ASSERT_EQ(prompts.shown().size(), 1u) << button;
        const auto& shown = prompts.shown().front();
        EXPECT_EQ(shown.text, kWait) << button;
        EXPECT_EQ(shown.buttons, kit::MessageButtons::YesNo) << button;
        EXPECT_EQ(shown.icon, kit::MessageIcon::Question) << button;
        EXPECT_EQ(shown.caption, kTitle) << button;
    }
    // A condition that never holds just lets events run for the short timeout, so a close set off
    // late by the Yes answers would have time to set `quit`.
    WaitUntil([] { return false; }, 50);
    EXPECT_FALSE(quit);
    EXPECT_EQ(LogLines(), QStringList{QString()});
}

TEST_F(MainPage, CloseAnsweredNoChangesNothing)
{
    Open();
    prompts.AnswerMessage(kit::IDNO);
    Click("m_btnClose");
    WaitUntil([] { return false; }, 50);
    EXPECT_EQ(prompts.MessageTexts(), QStringList{QStringLiteral("Are you sure to close the application?")});
    EXPECT_EQ(LogLines(), QStringList{QString()});
    EXPECT_TRUE(prompts.openedUrls().empty());
    EXPECT_FALSE(quit);
}

TEST_F(MainPage, CloseAnsweredYesLogsShowsTheLogAndEndsTheProgram)
{
    Open();
    // Yes to the question, then OK to the message naming the log path; after that the index page
    // opens and the page finishes.
    prompts.AnswerMessage(kit::IDYES).AnswerMessage();
    Click("m_btnClose");
    EXPECT_TRUE(WaitUntil([this] { return quit; }));

    const QStringList texts = prompts.MessageTexts();
    ASSERT_EQ(texts.size(), 2);
    EXPECT_EQ(prompts.shown()[0].buttons, kit::MessageButtons::YesNo);
    EXPECT_EQ(prompts.shown()[0].icon, kit::MessageIcon::Question);
    EXPECT_EQ(texts[1], QStringLiteral("Log file path:\r\n") + theApp.m_strLogFilePath);
    EXPECT_EQ(LogLines(), (QStringList{QStringLiteral("Application closed."), QString()}));
    ASSERT_EQ(prompts.openedUrls().size(), 1u);
    EXPECT_TRUE(prompts.openedUrls().front().toLocalFile().endsWith(QStringLiteral("/doc/index.html")));
}

TEST_F(MainPage, CloseWithoutALogFileSkipsOnlyThePathMessage)
{
    Open();
    // With the log file gone, the message with its path is left out, but the index page still
    // opens.
    QFile::remove(theApp.m_strLogFilePath);
    prompts.AnswerMessage(kit::IDYES);
    page.close();  // the window system's close request asks the same question
    EXPECT_TRUE(WaitUntil([this] { return quit; }));
    EXPECT_EQ(prompts.MessageTexts(), QStringList{QStringLiteral("Are you sure to close the application?")});
    EXPECT_EQ(prompts.openedUrls().size(), 1u);
}

TEST_F(MainPage, NextWithTheListChoiceRecordsTheFlowModeOnly)
{
    Open();
    Multiple()->click();
    Click("m_btnNext");
    // Next with the list choice only records the mode: no process starts and nothing is logged.
    EXPECT_EQ(theApp.m_nFileMode, FILE_MODE_MULTIPLE);
    EXPECT_EQ(theApp.IsProcessRunning(), 0);
    EXPECT_EQ(LogLines(), QStringList{QString()});
}

TEST_F(MainPage, HelpMenuOpensTheHelpPageOrTheAboutBox)
{
    Open();
    TriggerHelpMenu(QStringLiteral("Help"));
    ASSERT_EQ(prompts.openedUrls().size(), 1u);
    EXPECT_TRUE(prompts.openedUrls().front().toLocalFile().endsWith(QStringLiteral("/doc/help.html")));

    // The About box is closed with OK from inside the callback.
    prompts.AnswerModal([](QDialog& box) {
        EXPECT_EQ(box.windowTitle(), kTitle);
        box.done(kit::IDOK);
        return kit::IDOK;
    });
    TriggerHelpMenu(QStringLiteral("About"));
    ASSERT_EQ(prompts.shown().size(), 1u);
    // The record of a modal holds its class name as text; an empty owner name means the box is
    // shown without an owner.
    EXPECT_EQ(prompts.shown().front().text, QStringLiteral("CTavrinAboutDlg"));
    EXPECT_TRUE(prompts.shown().front().ownerName.isEmpty());
}
