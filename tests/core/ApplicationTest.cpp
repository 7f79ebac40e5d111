/*
 * Tests the application object theApp in-process (start, single-instance refusal, exit with
 * workers, engine of the temporary folder) and the real program as a child process.
 * ProgramUnderTest starts that program with its own home, temp and runtime folders and lets tests
 * send it signals and read its /proc state. ScriptedPrompts records the messages a start shows.
 * Some tests share process-wide state, and the last one sets the permanent quit flag.
 */
#include "KitDialog.h"
#include "ProductInfo.h"
#include "QuitSignals.h"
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
#include <QTimer>

#include <gtest/gtest.h>

#include <thread>

#include <csignal>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <unistd.h>

namespace {

// Counts main-page runs so a test can tell whether InitInstance reached the main page; the about
// box is ignored.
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

// Only meaningful before other code in the same process has changed theApp.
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

    // The test expects InitInstance to return false even though the main page ran.
    EXPECT_FALSE(theApp.InitInstance(guard));
    EXPECT_EQ(windows.mainPageRuns, 1);
    // A window colour with lightness below 80 is taken as evidence of the dark palette.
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

    // A second guard with the same name in the same process already sees the first as running.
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
    // The copy in the shared temporary folder must survive a refused start.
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
    // A symbolic link stands at the lock's path; its target in another test folder need not exist.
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
    // The message names the lock file's full path.
    EXPECT_EQ(shown.text, QStringLiteral("The instance lock file ") + lockFile +
                              QStringLiteral(" cannot be used: it is a link.") +
                              QStringLiteral(" Brelvo Sealkit does not start without it."));
    EXPECT_EQ(shown.caption, QStringLiteral("Brelvo Sealkit(Demo) v18.0"));
    EXPECT_EQ(shown.icon, kit::MessageIcon::Exclamation);
    EXPECT_TRUE(shown.ownerName.isEmpty());
    EXPECT_EQ(windows.mainPageRuns, 0);
    EXPECT_TRUE(QFileInfo::exists(copy.fileName())) << "a refused start never empties the folder";
}

TEST(Application, OneInstanceAtATimeAcrossRealProcesses)
{
    QProcess program;
    program.setProgram(QString::fromLocal8Bit(qgetenv("SEALKIT_BIN_DIR")) + QStringLiteral("/BrelvoSealkitUnderTest"));
    program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    program.start();
    ASSERT_TRUE(program.waitForStarted());
    // WaitUntil polls until a fresh guard sees the child holding the lock.
    const bool refused = WaitUntil([] { return CSingleInstanceGuard(SINGLE_INSTANCE_MUTEX_NAME).IsAlreadyRunning(); });
    EXPECT_TRUE(refused) << "a start while the program runs must be refused";

    program.kill();  // even an instance that dies without cleaning up frees the next start
    program.waitForFinished();
    // Checked as soon as the killed child is reaped.
    EXPECT_FALSE(CSingleInstanceGuard(SINGLE_INSTANCE_MUTEX_NAME).IsAlreadyRunning());
}

// Each worker round makes a blocking call onto the UI thread, so ExitInstance must keep serving
// events while it waits for the worker.
TEST(Application, ExitWaitsForARunningWorkerWhileServingIt)
{
    ASSERT_TRUE(theApp.CreateLogFile());
    QLabel label;
    theApp.SetProcessRunning(1);
    theApp.BeginWorkerThread([&label] {
        int rounds = 0;
        // At least 20 rounds run even if the running flag drops early, so some calls reach the UI
        // thread while ExitInstance is waiting.
        while (theApp.IsProcessRunning() == 1 || rounds < 20) {
            kit::RunOnUiThread([&label, rounds] { label.setText(QString::number(rounds)); });
            ++rounds;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        // Written after the loop; finding it in the log shows the log was still open when the
        // worker ended.
        theApp.Log(QStringLiteral("worker ended"));
    });

    theApp.ExitInstance();  // must neither deadlock nor close the log under the worker

    EXPECT_EQ(theApp.IsProcessRunning(), 0) << "exit asks looping workers to stop";
    EXPECT_FALSE(theApp.m_LogFile.IsOpen());
    EXPECT_TRUE(LogLines().contains(QStringLiteral("worker ended")));
    // A non-empty label shows that at least one call really ran on the UI thread.
    EXPECT_FALSE(label.text().isEmpty());
}

TEST(Application, ExitRemovesTheFolderOfAnInstanceThatUsedIt)
{
    // Makes the instance one that has used the temporary folder, so exit must remove it.
    ASSERT_FALSE(theApp.MakeDecryptedCopyPath().isEmpty());
    theApp.m_vecFileDetails.push_back(PDFFileDetails{});
    theApp.ExitInstance();
    EXPECT_FALSE(QFileInfo::exists(TempFolder()));
    EXPECT_TRUE(theApp.m_vecFileDetails.empty());
}

namespace {

// The real program, started the way a desktop starts it, in folders of its own.
class ProgramUnderTest {
public:
    // `extraEnvironment`: more NAME=value settings for the program; `fileSizeLimit`: the largest file
    // it may write, in bytes (ulimit -f).
    explicit ProgramUnderTest(const QString& name, const QStringList& extraEnvironment = {},
                              rlim_t fileSizeLimit = RLIM_INFINITY)
        : m_root(TestFolder(name))
    {
        // Creates the home, temp, runtime and account folders under a test root of the given name.
        for (const char* sub : {"home/Desktop", "tmp", "runtime", "account"})
            QDir().mkpath(m_root + QLatin1Char('/') + QString::fromLatin1(sub));
        // The runtime folder is given owner-only access, 0700.
        QFile::setPermissions(m_root + QStringLiteral("/runtime"), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                                    QFileDevice::ExeOwner);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HOME"), m_root + QStringLiteral("/home"));
        environment.insert(QStringLiteral("TMPDIR"), m_root + QStringLiteral("/tmp"));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_root + QStringLiteral("/runtime"));
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), m_root + QStringLiteral("/home/.config"));
        environment.insert(QStringLiteral("SEALKIT_TEST_USER_DATABASE_HOME"), m_root + QStringLiteral("/account"));
        // The offscreen platform lets the program run without a display.
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        for (const QString& setting : extraEnvironment)
            environment.insert(setting.section(QLatin1Char('='), 0, 0), setting.section(QLatin1Char('='), 1));
        m_process.setProcessEnvironment(environment);
        m_process.setProgram(QString::fromLocal8Bit(qgetenv("SEALKIT_BIN_DIR")) + QStringLiteral("/BrelvoSealkitUnderTest"));
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // Signals as a desktop leaves them, whatever this test process does with its own; and a test
        // process that dies leaves no program running.
        m_process.setChildProcessModifier([fileSizeLimit] {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            for (int signalNumber : {SIGPIPE, SIGXFSZ, SIGTERM, SIGHUP, SIGINT})
                ::signal(signalNumber, SIG_DFL);
            sigset_t none;
            sigemptyset(&none);
            ::sigprocmask(SIG_SETMASK, &none, nullptr);
            rlimit limit {};
            // Only a finite limit is applied, and only to the soft value; for example, 1 allows
            // one byte per file.
            if (fileSizeLimit != RLIM_INFINITY && ::getrlimit(RLIMIT_FSIZE, &limit) == 0) {
                limit.rlim_cur = fileSizeLimit;
                ::setrlimit(RLIMIT_FSIZE, &limit);
            }
        });
        m_process.start();
    }
    ~ProgramUnderTest()
    {
        // Kills and reaps a program still running, so no child outlives its test.
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished();
        }
    }

    // Once the log exists, the main page has opened and emptied the temporary folder.
    bool WaitForItsLog()
    {
        const QDir logFolder(m_root + QStringLiteral("/home/Desktop/Brelvo Sealkit"));
        return m_process.waitForStarted() && WaitUntil([&logFolder] {
                   return !logFolder.entryList({QStringLiteral("*.txt")}, QDir::Files).isEmpty();
               });
    }
    QString LogFile() const
    {
        const QDir logFolder(m_root + QStringLiteral("/home/Desktop/Brelvo Sealkit"));
        // Gives an empty path when no log exists.
        return logFolder.entryInfoList({QStringLiteral("*.txt")}, QDir::Files).value(0).filePath();
    }
    QString TempFolder() const { return m_root + QStringLiteral("/runtime/TavrinSealkitTmp"); }
    void Send(int signalNumber) { ::kill(static_cast<pid_t>(m_process.processId()), signalNumber); }
    // Returns the trimmed text after "Field:" in /proc/pid/status; it is empty when the file
    // cannot be read or the field is missing.
    QString Status(const QString& field) const
    {
        QFile status(QStringLiteral("/proc/%1/status").arg(m_process.processId()));
        if (!status.open(QIODevice::ReadOnly))
            return {};
        for (const QByteArray& line : status.readAll().split('\n')) {
            if (line.startsWith(field.toLatin1() + ':'))
                return QString::fromLatin1(line.mid(field.size() + 1).trimmed());
        }
        return {};
    }
    bool Ignores(int signalNumber) const
    {
        // SigIgn is a hex mask in which signal n is bit n-1; SIGPIPE, 13, is bit 12, that is
        // 0x1000.
        return (Status(QStringLiteral("SigIgn")).toULongLong(nullptr, 16) >> (signalNumber - 1)) & 1;
    }
    // The soft and the hard limit of open files, as /proc gives them.
    QStringList OpenFileLimits() const
    {
        QFile limits(QStringLiteral("/proc/%1/limits").arg(m_process.processId()));
        if (!limits.open(QIODevice::ReadOnly))
            return {};
        for (const QByteArray& line : limits.readAll().split('\n')) {
            if (line.startsWith("Max open files"))
                return QString::fromLatin1(line.mid(14)).split(QLatin1Char(' '), Qt::SkipEmptyParts).mid(0, 2);
        }
        return {};
    }
    QProcess& Process() { return m_process; }

private:
    QString m_root;
    QProcess m_process;
};

// A decrypted copy of a run in hand, as the program would have it.
void PlantACopy(const QString& folder)
{
    QDir().mkpath(folder);
    // The folder is given owner-only access, 0700, before the copy is written into it.
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QFile copy(folder + QStringLiteral("/Tmp1A.pdf"));
    ASSERT_TRUE(copy.open(QIODevice::WriteOnly));
    copy.write("%PDF-1.7 plain text of a protected input");
}

}  // namespace

TEST(Application, TheProgramQuitsInOrderOnASignalToEnd)
{
    // Each signal gets a fresh program in a folder named by the signal's number.
    const struct {
        const char* name;
        int signalNumber;
    } rows[] = {{"SIGTERM", SIGTERM}, {"SIGHUP", SIGHUP}, {"SIGINT", SIGINT}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ProgramUnderTest program(QStringLiteral("program-%1").arg(row.signalNumber));
        ASSERT_TRUE(program.WaitForItsLog());
        PlantACopy(program.TempFolder());

        program.Send(row.signalNumber);
        // A 60-second bound keeps a hung program from stalling the run.
        ASSERT_TRUE(program.Process().waitForFinished(60000));
        EXPECT_EQ(program.Process().exitStatus(), QProcess::NormalExit) << "died of the signal";
        EXPECT_EQ(program.Process().exitCode(), 0);
        EXPECT_FALSE(QFileInfo::exists(program.TempFolder())) << "the decrypted copies outlived the program";
    }
}

TEST(Application, ASignalToEndEndsTheProgramEvenWhenAWorkerIsStuck)
{
    // The environment setting asks the program to keep a worker stuck.
    ProgramUnderTest program(QStringLiteral("program"), {QStringLiteral("SEALKIT_TEST_STUCK_WORKER=1")});
    ASSERT_TRUE(program.WaitForItsLog());
    PlantACopy(program.TempFolder());

    program.Send(SIGTERM);
    // The program waits a few seconds for the worker; far less than this bound, but never forever.
    ASSERT_TRUE(program.Process().waitForFinished(60000)) << "still waiting for the stuck worker";
    EXPECT_EQ(program.Process().exitStatus(), QProcess::NormalExit) << "died of the signal";
    // A normal exit with a non-zero code shows the program ended itself without its worker, rather
    // than dying of the signal.
    EXPECT_NE(program.Process().exitCode(), 0) << "ended without its worker";
    EXPECT_FALSE(QFileInfo::exists(program.TempFolder())) << "the decrypted copies outlived the program";
}

TEST(Application, TheProgramRaisesItsSoftOpenFileLimitToTheHardOne)
{
    rlimit limit {};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    // Needs a hard limit above 256, or lowering the soft one would prove nothing.
    ASSERT_GT(limit.rlim_max, 256u);
    limit.rlim_cur = 256;
    // The child inherits this lowered soft limit when it starts.
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);  // as the program inherits it
    ProgramUnderTest program(QStringLiteral("program"));
    ASSERT_TRUE(program.WaitForItsLog());

    const QString hard = QString::number(limit.rlim_max);
    // Both the soft and the hard column must equal the hard limit.
    EXPECT_EQ(program.OpenFileLimits(), (QStringList{hard, hard}));
}

TEST(Application, TheProgramIsNotDumpable)
{
    // So other programs of the user open none of its descriptors through /proc unless they may trace it.
    StartedInAnotherGroup started;
    QProcess ordinary;
    ordinary.start(QStringLiteral("sleep"), {QStringLiteral("600")});
    ASSERT_TRUE(ordinary.waitForStarted());
    ProgramUnderTest program(QStringLiteral("program"));
    ASSERT_TRUE(program.WaitForItsLog());

    // The sleep process shows that /proc reports dumpability here; it is the control case.
    EXPECT_EQ(IsDumpable(ordinary.processId()), true) << "/proc cannot tell here";
    EXPECT_EQ(IsDumpable(program.Process().processId()), false);
    ordinary.kill();
    ordinary.waitForFinished();
}

TEST(Application, TheProgramIgnoresABrokenPipe)
{
    ProgramUnderTest program(QStringLiteral("program"));
    ASSERT_TRUE(program.WaitForItsLog());
    PlantACopy(program.TempFolder());

    program.Send(SIGPIPE);
    // Sending SIGPIPE first shows it did not end the program; SIGTERM then ends it normally.
    EXPECT_TRUE(program.Ignores(SIGPIPE));
    program.Send(SIGTERM);
    ASSERT_TRUE(program.Process().waitForFinished(60000));
    EXPECT_EQ(program.Process().exitStatus(), QProcess::NormalExit) << "died of SIGPIPE";
    EXPECT_EQ(program.Process().exitCode(), 0);
    EXPECT_FALSE(QFileInfo::exists(program.TempFolder()));
}

TEST(Application, AFileSizeLimitNeverEndsTheProgram)
{
    // The log's first write already passes this limit.
    ProgramUnderTest program(QStringLiteral("program"), {}, 1);
    ASSERT_TRUE(program.WaitForItsLog());
    EXPECT_TRUE(program.Ignores(SIGXFSZ));

    program.Send(SIGTERM);
    ASSERT_TRUE(program.Process().waitForFinished(60000));
    EXPECT_EQ(program.Process().exitStatus(), QProcess::NormalExit) << "died of SIGXFSZ";
    EXPECT_EQ(program.Process().exitCode(), 0);
    // A one-byte log shows that a write was cut at the limit and that SIGXFSZ did not end the
    // program.
    EXPECT_EQ(QFileInfo(program.LogFile()).size(), 1) << "no write passed the limit";
}

// The quit lasts for the rest of the process: keep this test last (ctest runs each in its own).
TEST(Application, ASignalToEndQuitsWithoutWaitingForAnAnswer)
{
    CQuitSignals quitSignals;
    // A received quit signal calls QuitNow.
    quitSignals.DeliverTo([] { theApp.QuitNow(); });
    CSingleInstanceGuard guard(SINGLE_INSTANCE_MUTEX_NAME);
    ASSERT_TRUE(theApp.CreateLogFile());

    // The main page waits in a question box; a worker is about to ask something too.
    struct AskingWindows final : IApplicationWindows {
        int pageResult = -1;
        int answer = -1;
        bool watchdogFired = false;
        void RunMainPage() override
        {
            kit::KitDialog page(kit::KitDialog::Frame::Page, nullptr);
            theApp.SetMainWindow(&page);
            ASSERT_FALSE(theApp.MakeDecryptedCopyPath().isEmpty());
            // The outer timer fires once the page's loop runs. The inner SIGTERM is queued before
            // the box opens and is delivered from inside the box's loop.
            QTimer::singleShot(0, &page, [this] {
                QTimer::singleShot(0, [] { ::kill(::getpid(), SIGTERM); });
                answer = kit::ShowMessage(nullptr, QStringLiteral("Are you sure to close the application?"),
                                          PRODUCT_TITLE, kit::MessageButtons::YesNo, kit::MessageIcon::Question);
            });
            // Closes every modal dialog after 30 seconds, and the test then fails on
            // watchdogFired.
            QTimer watchdog;  // only so that a failure cannot hang the run
            watchdog.setSingleShot(true);
            QObject::connect(&watchdog, &QTimer::timeout, [this] {
                watchdogFired = true;
                while (auto* modal = qobject_cast<QDialog*>(QApplication::activeModalWidget()))
                    modal->done(0);
            });
            watchdog.start(30000);
            // Expected to end with IDCANCEL once quitting begins.
            pageResult = page.DoModal();
            theApp.StopWorkerThreads();
            theApp.SetMainWindow(nullptr);
        }
        void RunAboutBox() override {}
    } windows;
    theApp.SetWindows(&windows);
    int workerAnswer = -1;
    theApp.SetProcessRunning(1);
    // The worker waits until the running flag leaves 1 and only then asks, so its question comes
    // after the quit and must be refused at once.
    theApp.BeginWorkerThread([&workerAnswer] {
        while (theApp.IsProcessRunning() == 1)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        workerAnswer = kit::RunOnUiThread([] {
            return kit::ShowMessage(nullptr, QStringLiteral("PDF Protection process completed."), PRODUCT_TITLE);
        });
        theApp.Log(QStringLiteral("worker ended"));
    });

    EXPECT_FALSE(theApp.InitInstance(guard));
    theApp.ExitInstance();

    // A fired watchdog means the question box was not ended by the quit.
    EXPECT_FALSE(windows.watchdogFired) << "the question was still waiting for an answer";
    EXPECT_EQ(windows.answer, kit::IDCANCEL);
    EXPECT_EQ(windows.pageResult, kit::IDCANCEL);
    EXPECT_EQ(workerAnswer, kit::IDCANCEL) << "the worker's question is refused, not waited for";
    EXPECT_TRUE(LogLines().contains(QStringLiteral("worker ended")));
    EXPECT_FALSE(theApp.m_LogFile.IsOpen());
    EXPECT_FALSE(QFileInfo::exists(TempFolder()));
}
