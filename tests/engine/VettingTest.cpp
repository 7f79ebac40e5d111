// Every input is read first by the vetter, a process of the library's own, under a memory and time
// budget: what a crafted file costs the caller, what becomes of a vetter that ends or stalls, which
// files go to a vetter, and a library without its vetter.
#include "CraftedPdfs.h"
#include "EngineTestSupport.h"
#include "TestUtil.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTemporaryFile>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <iostream>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kLivenessBound = std::chrono::seconds(30);

// Files of a few dozen kilobytes that take qpdf itself about 570 MB and 5 s (4.5 million
// cross-reference entries), or 1.2 GB and 7 s (an array of 4 million elements), to open.
struct Bomb {
    const char* name;
    std::function<QString(const QString& folder)> write;
};
const Bomb kBombs[] = {
    {"cross-reference bomb",
     [](const QString& folder) { return CraftedPdfs::WriteXrefBomb(folder + "/cross-reference-bomb.pdf", 4'500'000); }},
    {"array bomb in an object stream",
     [](const QString& folder) {
         return CraftedPdfs::WriteArrayBombInObjectStream(folder + "/array-bomb-in-object-stream.pdf", 4'000'000);
     }},
};

// A plain document whose bytes no earlier test in this process had vetted, so reading it takes a
// vetter: the library keeps each verdict for as long as the process lives.
QString WriteUnvettedPdf(const QString& path, PdfFixtures::DocumentOptions options = {})
{
    static int written = 0;
    options.info.insert("Subject", QStringLiteral("unvetted %1").arg(++written));
    return PdfFixtures::WritePdf(path, options);
}

struct Call {
    const char* name;
    std::function<int()> run;
};

// The calls that read an input, each answering 0 for a refusal.
std::vector<Call> ReadingCalls(CPdfEngine& engine, const QString& input, const QString& outputs)
{
    return {
        {"analyse", [&engine, input] { return engine.DPLAnalyseFile(input, {}); }},
        {"load", [&engine, input] { return engine.DPLLoadFromFile(input, {}); }},
        {"direct-access open", [&engine, input] { return engine.DPLDAOpenFile(input, {}); }},
        {"decrypt", [&engine, input, outputs] { return engine.DPLDecryptFile(input, outputs + "/copy.pdf", {}); }},
    };
}

TEST(Vetting, FilesThatWouldExhaustTheMachineAreRefusedAsDamagedByEveryReadingCall)
{
    QTemporaryDir dir;
    QDir(dir.path()).mkdir("outputs");
    const QString outputs = dir.filePath("outputs");
    for (const Bomb& bomb : kBombs) {
        const QString input = bomb.write(dir.path());
        ASSERT_FALSE(input.isEmpty());
        CPdfEngine engine;
        for (const Call& call : ReadingCalls(engine, input, outputs)) {
            SCOPED_TRACE(std::string(bomb.name) + ", " + call.name);
            const Clock::time_point start = Clock::now();
            EXPECT_EQ(call.run(), 0);
            EXPECT_EQ(engine.DPLLastErrorCode(), 409);
            EXPECT_LT(Clock::now() - start, kLivenessBound);
        }
        EXPECT_TRUE(PdfFixtures::FolderEntries(outputs).isEmpty());
    }
    CPdfEngine engine;
    EXPECT_GT(engine.DPLAnalyseFile(WriteUnvettedPdf(dir.filePath("plain.pdf")), {}), 0)
        << "the caller goes on reading documents";
}

struct ChildRun {
    QString output;
    long peakKb = -1;  // of the child and of the processes it waited for
};

ChildRun OpenInChild(const QString& input, const QString& outputFile, const char* how = "--open")
{
    const std::string program = QCoreApplication::applicationDirPath().toStdString() + "/engine_protect_child";
    const std::string path = QFile::encodeName(input).toStdString();
    const std::string output = QFile::encodeName(outputFile).toStdString();
    std::vector<std::string> arguments{program, how, path};
    std::vector<char*> argv;
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t child = 0;
    const int started = posix_spawn(&child, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ChildRun run;
    int status = 0;
    rusage usage{};
    if (started != 0 || wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return run;
    QFile printed(outputFile);
    run.output = printed.open(QIODevice::ReadOnly) ? QString::fromUtf8(printed.readAll()) : QString();
    run.peakKb = usage.ru_maxrss;
    return run;
}

TEST(Vetting, OpeningAFileThatWouldExhaustTheMachineCostsTheCallerAtMostTheBudget)
{
    QTemporaryDir dir;
    const ChildRun plain = OpenInChild(WriteUnvettedPdf(dir.filePath("plain.pdf")), dir.filePath("plain.txt"));
    ASSERT_EQ(plain.output, "analyse 0 load 0\n");
    for (const Bomb& bomb : kBombs) {
        SCOPED_TRACE(bomb.name);
        const ChildRun run = OpenInChild(bomb.write(dir.path()), dir.filePath("bomb.txt"));
        EXPECT_EQ(run.output, "analyse 409 load 409\n") << "the child ends normally, having been refused";
#ifdef __SANITIZE_ADDRESS__
        std::cout << "peak memory not checked: the sanitizer's own memory would count\n";
#else
        constexpr long kBudgetKb = 256 * 1024;
        EXPECT_LE(run.peakKb, plain.peakKb + kBudgetKb) << "a document opened: " << plain.peakKb << " KB";
#endif
    }
}

TEST(Vetting, AVetterOutOfProcessorTimeUnderAHardLimitItsCallerSetRefusesItsInputAsDamaged)
{
    // Its soft limit stays below the hard one, so it ends by SIGXCPU, never by the hard limit's
    // SIGKILL, which would read as killed for want of memory. The document takes its vetter some 4 s.
    QTemporaryDir dir;
    const QString input = CraftedPdfs::WriteDenseDocument(dir.filePath("dense.pdf"), 700'000);
    ASSERT_FALSE(input.isEmpty());
    QProcess child;
    child.setChildProcessModifier([] {
        const rlimit twoSeconds{2, 2};
        if (setrlimit(RLIMIT_CPU, &twoSeconds) != 0)
            _exit(125);
    });
    child.start(QCoreApplication::applicationDirPath() + "/engine_protect_child", {"--open", input});
    ASSERT_TRUE(child.waitForFinished(-1));
    EXPECT_EQ(child.exitCode(), 0);
    EXPECT_EQ(QString::fromLocal8Bit(child.readAllStandardOutput()).trimmed(), "analyse 409 load 409");
}

TEST(Vetting, FilesOpenWhereTheKernelRefusesReadOnlySharedMappingsOfSealedFiles)
{
    // As Linux did before 6.7, and Debian 11's and Ubuntu 22.04's kernels still do.
    QTemporaryDir dir;
    const QString small = WriteUnvettedPdf(dir.filePath("small.pdf"));
    const QString large = PdfFixtures::WritePdfWithPaddedXmp(dir.filePath("large.pdf"), 2 << 20);
    ASSERT_GT(QFileInfo(large).size(), 1 << 20);
    for (const QString& input : {small, large}) {
        SCOPED_TRACE(input.toStdString());
        EXPECT_EQ(OpenInChild(input, dir.filePath("codes.txt"), "--open-as-before-linux-6.7").output,
                  "analyse 0 load 0\n");
    }
}

// Sends the signal and, for one that ends the vetter, waits until it has ended, leaving it for the
// library to collect.
void Signal(pid_t vetter, int signal)
{
    kill(vetter, signal);
    siginfo_t ended{};
    if (signal == SIGKILL)
        waitid(P_PID, static_cast<id_t>(vetter), &ended, WEXITED | WNOWAIT);
}

TEST(Vetting, AVetterThatEndedOrStalledWhileIdleIsReplaced)
{
    QTemporaryDir dir;
    int made = 0;
    auto newInput = [&] { return WriteUnvettedPdf(dir.filePath(QStringLiteral("plain-%1.pdf").arg(++made))); };
    CPdfEngine engine;
    ASSERT_GT(engine.DPLAnalyseFile(newInput(), {}), 0);
    struct Row {
        const char* fault;
        int signal;
    };
    const Row rows[] = {{"ended", SIGKILL}, {"stopped, so it never takes the request", SIGSTOP}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.fault);
        const QList<pid_t> before = Vetters();
        ASSERT_EQ(before.size(), 1);
        Signal(before[0], row.signal);
        const Clock::time_point start = Clock::now();
        EXPECT_GT(engine.DPLAnalyseFile(newInput(), {}), 0) << engine.DPLLastErrorCode();
        EXPECT_LT(Clock::now() - start, kLivenessBound);
        const QList<pid_t> after = Vetters();
        EXPECT_EQ(after.size(), 1);
        EXPECT_NE(after, before);
    }
}

// The processor time the process's main thread has used, in clock ticks. The vetter reads on that
// thread; a sanitized build's vetter also runs a heap watch beside it.
long MainThreadTicks(pid_t pid)
{
    // user and system time are the 12th and 13th fields
    const QList<QByteArray> fields = StatOf(QStringLiteral("/proc/%1/task/%1/stat").arg(pid)).fields;
    return fields.size() > 12 ? fields[11].toLong() + fields[12].toLong() : -1;
}

TEST(Vetting, AVetterHeldUpLongerThanItsProcessorTimeStillPassesAValidFile)
{
    // Only processor time is the vetter's budget: a machine too busy to run it for a while, here a
    // vetter stopped for longer than the 5 s a 1 MB file may take, refuses nothing.
    QTemporaryDir dir;
    CPdfEngine engine;
    ASSERT_GT(engine.DPLAnalyseFile(WriteUnvettedPdf(dir.filePath("plain.pdf")), {}), 0);
    const QList<pid_t> vetters = Vetters();
    ASSERT_EQ(vetters.size(), 1);
    static int run = 0;  // a repeated run needs other bytes, or it would find them vetted already
    const QString dense = CraftedPdfs::WriteDenseDocument(dir.filePath("dense.pdf"), 100'000 + run++);
    const long idleTicks = MainThreadTicks(vetters[0]);
    std::atomic<bool> analysed{false};
    bool waitedForTheVetter = false;  // the analysis was still waiting when the stop ended
    std::thread holdUp([&] {
        // 50 ms of work is well past taking the request, and more than an idle vetter ever does.
        const Clock::time_point giveUp = Clock::now() + kLivenessBound;
        while (MainThreadTicks(vetters[0]) < idleTicks + 5 && Clock::now() < giveUp)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        kill(vetters[0], SIGSTOP);
        std::this_thread::sleep_for(std::chrono::seconds(6));
        waitedForTheVetter = !analysed;
        kill(vetters[0], SIGCONT);
    });
    EXPECT_GT(engine.DPLAnalyseFile(dense, {}), 0) << engine.DPLLastErrorCode();
    analysed = true;
    holdUp.join();
    EXPECT_TRUE(waitedForTheVetter) << "the vetter had answered before it was stopped, or was given up";
    EXPECT_EQ(Vetters(), vetters) << "the vetter was given up";
}

TEST(Vetting, AFileReadWholeOnceOpensWithoutTheVetterUntilItChanges)
{
    QTemporaryDir dir;
    const QString input = WriteUnvettedPdf(dir.filePath("plain.pdf"), {.pages = 2});
    CPdfEngine engine;
    ASSERT_GT(engine.DPLAnalyseFile(input, {}), 0);
    const QList<pid_t> vetters = Vetters();
    ASSERT_EQ(vetters.size(), 1);
    Signal(vetters[0], SIGKILL);
    EXPECT_EQ(engine.DPLLoadFromFile(input, {}), 1);
    const int handle = engine.DPLDAOpenFile(input, {});
    EXPECT_GT(handle, 0);
    engine.DPLDACloseFile(handle);
    EXPECT_TRUE(Vetters().isEmpty()) << "no vetter was started for the file read before";

    WriteUnvettedPdf(input, {.pages = 3});
    EXPECT_EQ(engine.DPLLoadFromFile(input, {}), 1);
    EXPECT_EQ(Vetters().size(), 1) << "the changed file went to a new vetter";
}

TEST(Vetting, BytesChangedWithoutTheFileSayingSoAreVettedAnew)
{
    // Written through a shared mapping whose pages are already dirty, a file keeps its size and its
    // times: only its bytes tell that it changed.
    QTemporaryDir dir;
    const QString input = dir.filePath("two-faced.pdf");
    const CraftedPdfs::TwoFacedPdf faces = CraftedPdfs::XrefBombBehindADocument(4'500'000);
    WriteBytes(input, faces.benign);
    const int fd = open(QFile::encodeName(input).constData(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const auto size = static_cast<std::size_t>(faces.benign.size());
    void* mapped = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    ASSERT_NE(mapped, MAP_FAILED);
    std::memcpy(mapped, faces.benign.constData(), size);

    CPdfEngine engine;
    EXPECT_GT(engine.DPLAnalyseFile(input, {}), 0);
    std::memcpy(mapped, faces.armed.constData(), size);
    const Clock::time_point start = Clock::now();
    EXPECT_EQ(engine.DPLLoadFromFile(input, {}), 0);
    EXPECT_EQ(engine.DPLLastErrorCode(), 409);
    EXPECT_LT(Clock::now() - start, kLivenessBound);
    munmap(mapped, size);
}

TEST(Vetting, DocumentsAsDenseAsRealTaggedOnesOpen)
{
    // A hundred thousand small objects a megabyte, packed in compressed object streams, as in
    // tagged documents with large structure trees.
    struct Row {
        const char* name;
        qint64 objects;
        qint64 mostBytes;
    };
    const Row rows[] = {
        {"1 MB", 100'000, 1 << 20},
        {"3 MB", 300'000, 3 << 20},
    };
    QTemporaryDir dir;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
#ifdef __SANITIZE_ADDRESS__
        if (row.objects > 100'000) {
            std::cout << "not opened under the sanitizer, whose own memory counts against the vetter's\n";
            continue;
        }
#endif
        const QString input = CraftedPdfs::WriteDenseDocument(dir.filePath(QStringLiteral("%1.pdf").arg(row.name)),
                                                              row.objects);
        ASSERT_FALSE(input.isEmpty());
        EXPECT_LE(QFileInfo(input).size(), row.mostBytes);
        CPdfEngine engine;
        const int analysis = engine.DPLAnalyseFile(input, {});
        EXPECT_GT(analysis, 0) << engine.DPLLastErrorCode();
        EXPECT_EQ(engine.DPLGetAnalysisInfo(analysis, ANALYSIS_PAGE_COUNT), "1");
        EXPECT_EQ(engine.DPLLoadFromFile(input, {}), 1) << engine.DPLLastErrorCode();
    }
}

TEST(Vetting, AnAnalysisReadsTheSameWhetherTheVetterDescribedTheDocumentOrNot)
{
    QTemporaryDir dir;
    PdfFixtures::DocumentOptions options;
    options.pages = 4;
    options.info = {{"Title", QString::fromUtf8("Отчёт \xF0\x9F\x98\x80")}, {"Author", "Ann"}, {"Keywords", ""}};
    options.rawInfo = {{"CreationDate", "D:20180606153012+05'30'"}};
    const QString plain = WriteUnvettedPdf(dir.filePath("plain.pdf"), options);
    const QString locked = dir.filePath("locked.pdf");
    ASSERT_TRUE(PdfFixtures::Encrypt(plain, locked, PdfFixtures::Cipher::Aes128, "user", "owner", {"--print=low"}));
    CPdfEngine engine;
    const int described = engine.DPLAnalyseFile(locked, "user");  // by the vetter, which read it just now
    const int read = engine.DPLAnalyseFile(locked, "owner");       // by the library, as the file passed before
    ASSERT_GT(described, 0);
    ASSERT_GT(read, 0);
    for (int item = ANALYSIS_FILE_NAME; item <= ANALYSIS_ENCRYPTION; ++item)
        EXPECT_EQ(engine.DPLGetAnalysisInfo(described, item), engine.DPLGetAnalysisInfo(read, item)) << "item " << item;
    EXPECT_EQ(engine.DPLGetAnalysisInfo(described, ANALYSIS_TITLE), options.info.value("Title"));
    EXPECT_EQ(engine.DPLAnalyseFile(locked, "wrong"), 0) << "a file that passed still needs its password";
    EXPECT_EQ(engine.DPLLastErrorCode(), 404);
}

TEST(Vetting, AVetterOutlivesTheThreadThatStartedIt)
{
    QTemporaryDir dir;
    std::thread([&] {
        CPdfEngine engine;
        EXPECT_GT(engine.DPLAnalyseFile(WriteUnvettedPdf(dir.filePath("first.pdf")), {}), 0);
    }).join();
    const QList<pid_t> started = Vetters();
    ASSERT_EQ(started.size(), 1);
    CPdfEngine engine;
    EXPECT_GT(engine.DPLAnalyseFile(WriteUnvettedPdf(dir.filePath("second.pdf")), {}), 0);
    EXPECT_EQ(Vetters(), started) << "the second file went to a new vetter";
}

TEST(Vetting, AVetterIsConfinedAndNotDumpable)
{
    QTemporaryDir dir;
    CPdfEngine engine;
    {
        StartedInAnotherGroup started;
        ASSERT_GT(engine.DPLAnalyseFile(WriteUnvettedPdf(dir.filePath("plain.pdf")), {}), 0);
    }
    const QList<pid_t> vetters = Vetters();
    ASSERT_EQ(vetters.size(), 1);
    EXPECT_EQ(IsDumpable(vetters.front()), false);
    QFile status(QStringLiteral("/proc/%1/status").arg(vetters.front()));
    ASSERT_TRUE(status.open(QIODevice::ReadOnly));
    const QByteArray fields = status.readAll();
    EXPECT_TRUE(fields.contains("\nSeccomp:\t2\n")) << "no filter confines the vetter";
    EXPECT_TRUE(fields.contains("\nNoNewPrivs:\t1\n"));
}

// Confined to the calls it needs, the vetter still reads every kind of input there is, those without a
// password in one and the same process: a call it needed but was refused would end it, or fail the
// input. (A vetter given a password reads no other input.)
TEST(Vetting, AConfinedVetterReadsEveryKindOfInput)
{
    QTemporaryDir dir;
    const QString plain = WriteUnvettedPdf(dir.filePath("plain.pdf"), {.pages = 3});
    auto encrypted = [&](const char* name, PdfFixtures::Cipher cipher, const QStringList& extra = {}) {
        const QString path = dir.filePath(name);
        return PdfFixtures::Encrypt(plain, path, cipher, "user", "owner", extra) ? path : QString();
    };
    auto rewritten = [&](const char* name, const QString& option) {
        const QString path = dir.filePath(name);
        return PdfFixtures::RunTool("qpdf", {option, plain, path}).exitCode == 0 ? path : QString();
    };
    auto written = [&](const char* name, const QByteArray& bytes) {
        const QString path = dir.filePath(name);
        WriteBytes(path, bytes);
        return path;
    };
    QByteArray offsetsWrong = ReadBytes(plain);
    const qsizetype startxref = offsetsWrong.lastIndexOf("startxref\n") + 10;
    offsetsWrong.replace(startxref, offsetsWrong.indexOf('\n', startxref) - startxref, "17");
    struct Row {
        const char* input;
        QString path;
        QString password;
        int code;
    };
    const Row rows[] = {
        {"plain", plain, {}, 0},
        {"AES 256-bit without its password", encrypted("aes-256-locked.pdf", PdfFixtures::Cipher::Aes256), {}, 404},
        {"object streams", rewritten("object-streams.pdf", "--object-streams=generate"), {}, 0},
        {"linearized", rewritten("linearized.pdf", "--linearize"), {}, 0},
        {"damaged: its cross-reference offsets wrong", written("offsets-wrong.pdf", offsetsWrong), {}, 0},
        {"not a PDF", written("not-a-pdf.pdf", "plain text, as a PDF's name would not make it one\n"), {}, 409},
        {"RC4 40-bit", encrypted("rc4-40.pdf", PdfFixtures::Cipher::Rc4_40), "user", 0},
        {"RC4 128-bit", encrypted("rc4-128.pdf", PdfFixtures::Cipher::Rc4_128), "user", 0},
        {"AES 128-bit", encrypted("aes-128.pdf", PdfFixtures::Cipher::Aes128), "user", 0},
        {"AES 256-bit, revision 5", encrypted("aes-256-r5.pdf", PdfFixtures::Cipher::Aes256, {"--force-R5"}), "owner", 0},
        {"AES 256-bit, revision 6", encrypted("aes-256-r6.pdf", PdfFixtures::Cipher::Aes256), "user", 0},
    };
    CPdfEngine engine;
    QList<pid_t> vetters;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.input);
        ASSERT_FALSE(row.path.isEmpty()) << "the input could not be made";
        const int analysis = engine.DPLAnalyseFile(row.path, row.password);
        EXPECT_EQ(analysis > 0 ? 0 : engine.DPLLastErrorCode(), row.code);
        if (analysis > 0) {
            EXPECT_EQ(engine.DPLGetAnalysisInfo(analysis, 9), "3") << "its pages";
            engine.DPLDeleteAnalysis(analysis);
        }
        if (!row.password.isEmpty())
            continue;
        if (vetters.isEmpty()) {
            vetters = Vetters();
            ASSERT_EQ(vetters.size(), 1);
            QFile status(QStringLiteral("/proc/%1/status").arg(vetters.front()));
            ASSERT_TRUE(status.open(QIODevice::ReadOnly));
            EXPECT_TRUE(status.readAll().contains("\nSeccomp:\t2\n")) << "the vetter is not confined";
        }
        EXPECT_EQ(Vetters(), vetters) << "the vetter ended on this input";
    }
}

// Whether the process ended within the bound; true also where it was collected already.
bool EndsWithin(pid_t process, std::chrono::seconds bound)
{
    const int handle = static_cast<int>(syscall(SYS_pidfd_open, process, 0));
    if (handle < 0)
        return errno == ESRCH;
    pollfd entry{handle, POLLIN, 0};
    const int ready = poll(&entry, 1, static_cast<int>(std::chrono::milliseconds(bound).count()));
    close(handle);
    return ready == 1;
}

// A vetter that was given an input's password could tell it, or that input's bytes, in an answer
// about the next input: it reads no other input, while inputs without a password share vetters (a
// folder search reads thousands of them).
TEST(Vetting, AVetterGivenAPasswordReadsNoOtherInput)
{
    QTemporaryDir dir;
    int made = 0;
    auto newInput = [&] { return WriteUnvettedPdf(dir.filePath(QStringLiteral("plain-%1.pdf").arg(++made))); };
    CPdfEngine engine;
    ASSERT_GT(engine.DPLAnalyseFile(newInput(), {}), 0);
    const QList<pid_t> first = Vetters();
    ASSERT_EQ(first.size(), 1);
    ASSERT_GT(engine.DPLAnalyseFile(newInput(), {}), 0);
    ASSERT_EQ(Vetters(), first) << "an input without a password went to a new vetter";
    ASSERT_GT(engine.DPLAnalyseFile(newInput(), "user"), 0);
    ASSERT_EQ(Vetters(), first) << "an input that needs no password was read with the one given";

    const QString locked = dir.filePath("locked.pdf");
    ASSERT_TRUE(PdfFixtures::Encrypt(newInput(), locked, PdfFixtures::Cipher::Aes256, "user", "owner"));
    ASSERT_GT(engine.DPLAnalyseFile(locked, "user"), 0) << engine.DPLLastErrorCode();
    EXPECT_TRUE(EndsWithin(first[0], kLivenessBound)) << "the vetter given the password lives on";
    ASSERT_GT(engine.DPLAnalyseFile(newInput(), {}), 0);
    EXPECT_FALSE(Vetters().contains(first[0]));
}

// A copy of the engine library in a folder of its own, beside the vetter of the tests, which acts as
// one that its input took over would, in the way that `attack` names (VetterAttacks.cpp).
class LibraryBesideAVetterUnderAttack {
public:
    explicit LibraryBesideAVetterUnderAttack(const char* attack)
    {
        const QString built = QCoreApplication::applicationDirPath();
        m_library = m_dir.filePath(ENGINE_LIBRARY_FILE_NAME);
        m_ready = QFile::copy(built + "/" + ENGINE_LIBRARY_FILE_NAME, m_library) &&
                  QFile::link(built + "/BrelvoEngineVetterUnderAttack", m_dir.filePath("BrelvoEngineVetter"));
        qputenv("BRELVO_VETTER_ATTACK", attack);
    }
    ~LibraryBesideAVetterUnderAttack() { qunsetenv("BRELVO_VETTER_ATTACK"); }
    LibraryBesideAVetterUnderAttack(const LibraryBesideAVetterUnderAttack&) = delete;
    LibraryBesideAVetterUnderAttack& operator=(const LibraryBesideAVetterUnderAttack&) = delete;

    bool IsReady() const { return m_ready; }
    const QString& Path() const { return m_library; }

private:
    QTemporaryDir m_dir;
    QString m_library;
    bool m_ready = false;
};

// A field of this process's status, in KB; -1 where it cannot be read.
long StatusKb(const QByteArray& field)
{
    QFile status("/proc/self/status");
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : status.readAll().split('\n'))
            if (line.startsWith(field + ':'))
                return line.mid(field.size() + 1).trimmed().split(' ').value(0).toLong();
    }
    return -1;
}

// Starts this process's peak memory (VmHWM) anew from what it holds now.
bool ResetPeakMemory()
{
    QFile clear("/proc/self/clear_refs");
    return clear.open(QIODevice::WriteOnly) && clear.write("5") == 1 && clear.flush();
}

// What a vetter that its input took over does through what it is given reaches nothing beyond the
// library's own bounds: the input is refused as damaged, and the caller stays as it was.
TEST(Vetting, AVetterTakenOverByItsInputGetsNoFurtherThanARefusal)
{
    QTemporaryDir dir;
    struct Row {
        const char* attack;
        const char* does;
    };
    const Row rows[] = {
        {"announce-huge-description", "announces a description of 4 GiB and sends a few bytes of it"},
        {"write-standard-streams", "writes escape sequences and 64 MiB to its standard streams, and ends"},
        {"close-socket-and-live", "closes its socket and lives on"},
    };
    // The caller's standard error for the while: where a vetter's own would once have gone.
    QTemporaryFile errors;
    ASSERT_TRUE(errors.open());
    const int callersErrors = dup(STDERR_FILENO);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.does);
        LibraryBesideAVetterUnderAttack library(row.attack);
        ASSERT_TRUE(library.IsReady());
        CPdfEngine engine(QFile::encodeName(library.Path()).constData());
        errors.resize(0);
        dup2(errors.handle(), STDERR_FILENO);
        const QString input = WriteUnvettedPdf(dir.filePath(QStringLiteral("%1.pdf").arg(row.attack)));
        const bool peakKnown = ResetPeakMemory();
        const long before = StatusKb("VmRSS");
        const int analysis = engine.DPLAnalyseFile(input, {});
        const long grewKb = StatusKb("VmHWM") - before;
        dup2(callersErrors, STDERR_FILENO);
        EXPECT_EQ(analysis, 0);
        EXPECT_EQ(engine.DPLLastErrorCode(), 409);
        if (peakKnown) {
            EXPECT_LT(grewKb, 64 * 1024) << "what the vetter announced was allocated";
        }
        const QByteArray written = ReadBytes(errors.fileName());
        EXPECT_FALSE(written.contains('\x1b')) << "a terminal's escape reached the caller's standard error";
        EXPECT_LT(written.size(), 1 << 20) << "the caller's standard error took all the vetter wrote";
        if (std::strcmp(row.attack, "write-standard-streams") == 0) {
            EXPECT_TRUE(written.contains("BrelvoEngineVetter")) << written.left(200).toStdString();
            EXPECT_TRUE(written.contains("\\x1b]0;taken over\\x07")) << "the vetter's own words, escaped";
        }
    }
    close(callersErrors);
}

// Not even a vetter that ignores and blocks every signal it can, reads its socket no more and never
// gives its memory back, as one that its input took over may.
TEST(Vetting, NoVetterOutlivesItsCaller)
{
    QTemporaryDir dir;
    const QString input = WriteUnvettedPdf(dir.filePath("plain.pdf"));
    struct Row {
        const char* caller;
        std::function<void(QProcess&)> end;
    };
    const Row rows[] = {
        {"exits", [](QProcess& caller) { caller.closeWriteChannel(); }},
        {"is killed (SIGKILL)", [](QProcess& caller) { caller.kill(); }},
    };
    auto running = [](pid_t pid) {
        const ProcessStat stat = StatOf(QStringLiteral("/proc/%1/stat").arg(pid));
        return !stat.name.isEmpty() && !stat.fields.isEmpty() && stat.fields[0] != "Z";
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.caller);
        LibraryBesideAVetterUnderAttack library("stop-after-answering");
        ASSERT_TRUE(library.IsReady());
        QProcess caller;
        caller.start(QCoreApplication::applicationDirPath() + "/engine_protect_child",
                     {"--library", library.Path(), "--open-each-line"});
        ASSERT_TRUE(caller.waitForStarted(-1));
        caller.write(QFile::encodeName(input) + '\n');
        while (!caller.canReadLine() && caller.waitForReadyRead(-1)) {
        }
        EXPECT_EQ(caller.readLine().trimmed(), "analyse 0 load 0");
        const QList<pid_t> vetters = Vetters(static_cast<pid_t>(caller.processId()));
        ASSERT_EQ(vetters.size(), 1);
        row.end(caller);
        ASSERT_TRUE(caller.waitForFinished(-1));
        const Clock::time_point bound = Clock::now() + std::chrono::seconds(3);
        while (running(vetters[0]) && Clock::now() < bound)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_FALSE(running(vetters[0])) << "the vetter lives on, 3 s after its caller ended";
        kill(vetters[0], SIGKILL);
    }
}

TEST(Vetting, WithoutItsVetterBesideItTheLibraryReadsNoInput)
{
    QTemporaryDir dir;
    const QString library = dir.filePath(ENGINE_LIBRARY_FILE_NAME);
    ASSERT_TRUE(QFile::copy(QCoreApplication::applicationDirPath() + "/" + ENGINE_LIBRARY_FILE_NAME, library));
    const QString input = WriteUnvettedPdf(dir.filePath("plain.pdf"));
    CPdfEngine engine(QFile::encodeName(library).constData());
    ASSERT_TRUE(engine.IsUsable());
    for (const Call& call : ReadingCalls(engine, input, dir.path())) {
        SCOPED_TRACE(call.name);
        EXPECT_EQ(call.run(), 0);
        EXPECT_EQ(engine.DPLLastErrorCode(), 401);
    }
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("copy.pdf")));
}

}  // namespace
