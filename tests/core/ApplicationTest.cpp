#include "ProductInfo.h"
#include "SealkitProjApp.h"
#include "ScriptedPrompts.h"
#include "SingleInstanceGuard.h"
#include "TestUtil.h"
#include "UiThread.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QProcess>
#include <QStyle>

#include <gtest/gtest.h>

#include <thread>

namespace {

struct RecordingWindows final : IApplicationWindows {
    int mainPageRuns = 0;
    void RunMainPage() override { ++mainPageRuns; }
    void RunAboutBox() override {}
};

QString TempFolder()
{
    return RuntimeTempFolder();
}

}  // namespace

TEST(Application, StartsWithItsInitialState)
{
    EXPECT_EQ(theApp.IsProcessRunning(), 0);
    EXPECT_EQ(theApp.m_nFileMode, FILE_MODE_SINGLE);
    EXPECT_EQ(theApp.GetFileListCtrl(), nullptr);
    EXPECT_EQ(theApp.m_nEncryptionLevel, 0);
    EXPECT_TRUE(theApp.m_vecFileDetails.empty());
    EXPECT_TRUE(theApp.m_strLogFilePath.isEmpty());
}

TEST(Application, StartSelectsTheLookAndRunsTheMainPage)
{
    CSingleInstanceGuard guard(SINGLE_INSTANCE_MUTEX_NAME);
    RecordingWindows windows;
    theApp.SetWindows(&windows);
    ScriptedPrompts prompts;

    EXPECT_FALSE(theApp.InitInstance(guard));
    EXPECT_EQ(windows.mainPageRuns, 1);
    EXPECT_LT(QApplication::palette().color(QPalette::Window).lightness(), 80) << "the dark look is chosen";
    EXPECT_EQ(QCoreApplication::organizationName(), QStringLiteral("BrelvoToolsSealkitDemoV18.0"));
    EXPECT_TRUE(prompts.shown().empty());
}

TEST(Application, ASecondInstanceOnlySaysSoAndLeavesTheFirstOnesFolderAlone)
{
    CSingleInstanceGuard first(SINGLE_INSTANCE_MUTEX_NAME);
    ASSERT_FALSE(first.IsAlreadyRunning());
    QDir().mkpath(TempFolder());
    QFile copy(TempFolder() + QStringLiteral("/Tmp1.pdf"));
    ASSERT_TRUE(copy.open(QIODevice::WriteOnly));
    copy.close();

    CSingleInstanceGuard second(SINGLE_INSTANCE_MUTEX_NAME);
    ASSERT_TRUE(second.IsAlreadyRunning());
    RecordingWindows windows;
    theApp.SetWindows(&windows);
    ScriptedPrompts prompts;
    prompts.AnswerMessage();

    EXPECT_FALSE(theApp.InitInstance(second));
    theApp.ExitInstance();

    ASSERT_EQ(prompts.shown().size(), 1u);
    const auto& shown = prompts.shown().front();
    EXPECT_EQ(shown.text, QStringLiteral("Another instance of application is already running"));
    EXPECT_EQ(shown.caption, QStringLiteral("Brelvo Sealkit(Demo) v18.0"));
    EXPECT_EQ(shown.icon, kit::MessageIcon::Information);
    EXPECT_EQ(shown.buttons, kit::MessageButtons::Ok);
    EXPECT_TRUE(shown.ownerName.isEmpty());
    EXPECT_EQ(windows.mainPageRuns, 0);
    EXPECT_TRUE(QFileInfo::exists(copy.fileName()));
}

TEST(Application, ALockThatCannotBeUsedRefusesTheStartNamingItAndLeavesTheFolderAlone)
{
    // A first instance runs with its decrypted copy; a link now stands at the lock's place.
    QDir().mkpath(TempFolder());
    QFile copy(TempFolder() + QStringLiteral("/Tmp1.pdf"));
    ASSERT_TRUE(copy.open(QIODevice::WriteOnly));
    copy.close();
    const QString lockFile = CSingleInstanceGuard::LockFilePath(SINGLE_INSTANCE_MUTEX_NAME);
    QDir().mkpath(QFileInfo(lockFile).path());
    ASSERT_TRUE(QFile::link(TestFolder(QStringLiteral("elsewhere")) + QStringLiteral("/lock"), lockFile));

    CSingleInstanceGuard guard(SINGLE_INSTANCE_MUTEX_NAME);
    RecordingWindows windows;
    theApp.SetWindows(&windows);
    ScriptedPrompts prompts;
    prompts.AnswerMessage();
    EXPECT_FALSE(theApp.InitInstance(guard));
    theApp.ExitInstance();

    ASSERT_EQ(prompts.shown().size(), 1u);
    const auto& shown = prompts.shown().front();
    EXPECT_EQ(shown.text, QStringLiteral("The instance lock file ") + lockFile +
                              QStringLiteral(" cannot be used: it is a link. Brelvo Sealkit does not start without it."));
    EXPECT_EQ(shown.caption, QStringLiteral("Brelvo Sealkit(Demo) v18.0"));
    EXPECT_EQ(shown.icon, kit::MessageIcon::Exclamation);
    EXPECT_TRUE(shown.ownerName.isEmpty());
    EXPECT_EQ(windows.mainPageRuns, 0);
    EXPECT_TRUE(QFileInfo::exists(copy.fileName())) << "a refused start never empties the folder";
}

TEST(Application, OneInstanceAtATimeAcrossRealProcesses)
{
    QProcess program;
    program.setProgram(QString::fromLocal8Bit(qgetenv("SEALKIT_BIN_DIR")) + QStringLiteral("/BrelvoSealkit"));
    program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    program.start();
    ASSERT_TRUE(program.waitForStarted());
    const bool refused = WaitUntil([] { return CSingleInstanceGuard(SINGLE_INSTANCE_MUTEX_NAME).IsAlreadyRunning(); });
    EXPECT_TRUE(refused) << "a start while the program runs must be refused";

    program.kill();  // even an instance that dies without cleaning up frees the next start
    program.waitForFinished();
    EXPECT_FALSE(CSingleInstanceGuard(SINGLE_INSTANCE_MUTEX_NAME).IsAlreadyRunning());
}

TEST(Application, ExitWaitsForARunningWorkerWhileServingIt)
{
    ASSERT_TRUE(theApp.CreateLogFile());
    QLabel label;
    theApp.SetProcessRunning(1);
    theApp.BeginWorkerThread([&label] {
        int rounds = 0;
        while (theApp.IsProcessRunning() == 1 || rounds < 20) {
            kit::RunOnUiThread([&label, rounds] { label.setText(QString::number(rounds)); });
            ++rounds;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        theApp.Log(QStringLiteral("worker ended"));
    });

    theApp.ExitInstance();  // must neither deadlock nor close the log under the worker

    EXPECT_EQ(theApp.IsProcessRunning(), 0) << "exit asks looping workers to stop";
    EXPECT_FALSE(theApp.m_LogFile.IsOpen());
    EXPECT_TRUE(LogLines().contains(QStringLiteral("worker ended")));
    EXPECT_FALSE(label.text().isEmpty());
}

TEST(Application, ExitRemovesTheFolderOfAnInstanceThatUsedIt)
{
    ASSERT_FALSE(theApp.MakeDecryptedCopyPath().isEmpty());
    theApp.m_vecFileDetails.push_back(PDFFileDetails{});
    theApp.ExitInstance();
    EXPECT_FALSE(QFileInfo::exists(TempFolder()));
    EXPECT_TRUE(theApp.m_vecFileDetails.empty());
}
