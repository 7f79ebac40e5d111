// Every bound the engine derives from memory follows the memory the process may really use: a
// memory cgroup's limit, where one is set, not the machine's physical memory.
#include "CraftedPdfs.h"
#include "EngineTestSupport.h"
#include "SystemFiles.h"
#include "UniqueInputs.h"
#include "UsableMemory.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <grp.h>
#include <iostream>
#include <optional>
#include <thread>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;

TEST(UsableMemory, TheTightestCgroupLimitAboveTheProcessBindsAndWhatIsLeftBelowIt)
{
    const std::string v1Mount = "36 32 0:33 / /sys/fs/cgroup/memory rw,relatime - cgroup cgroup rw,memory\n";
    const std::string v2Mount = "42 32 0:39 / /sys/fs/cgroup/unified rw,relatime - cgroup2 cgroup2 rw\n";
    const std::string v2Only = "30 23 0:26 / /sys/fs/cgroup rw,nosuid - cgroup2 cgroup2 rw,nsdelegate\n";
    struct Row {
        const char* name;
        std::string membership;  // as /proc/self/cgroup reads
        std::string mounts;      // as /proc/self/mountinfo reads
        std::vector<std::pair<std::string, std::string>> files;  // limit and usage files and their text
        std::uint64_t limit;
        std::optional<std::uint64_t> left{};  // below the limits, where every limited cgroup's use is read
    };
    const std::string v1Unlimited = "9223372036854771712\n";
    const Row rows[] = {
        {"v1 limit",
         "4:memory:/user/app\n0::/\n",
         v1Mount + v2Mount,
         {{"sys/fs/cgroup/memory/memory.limit_in_bytes", v1Unlimited},
          {"sys/fs/cgroup/memory/user/memory.limit_in_bytes", v1Unlimited},
          {"sys/fs/cgroup/memory/user/app/memory.limit_in_bytes", "1073741824\n"}},
         1024 * kMiB},
        {"v1 memory controller mounted with others",
         "7:cpu,memory:/app\n",
         "36 32 0:33 / /sys/fs/cgroup/cpu,memory rw - cgroup cgroup rw,cpu,memory\n",
         {{"sys/fs/cgroup/cpu,memory/app/memory.limit_in_bytes", "805306368\n"}},
         768 * kMiB},
        {"v2 limit",
         "0::/user.slice/app.scope\n",
         v2Only,
         {{"sys/fs/cgroup/user.slice/memory.max", "max\n"},
          {"sys/fs/cgroup/user.slice/app.scope/memory.max", "536870912\n"}},
         512 * kMiB},
        {"v2 \"max\" everywhere",
         "0::/user.slice/app.scope\n",
         v2Only,
         {{"sys/fs/cgroup/user.slice/memory.max", "max\n"}, {"sys/fs/cgroup/user.slice/app.scope/memory.max", "max\n"}},
         brelvo::kNoMemoryLimit},
        {"v2, a tighter parent",
         "0::/user.slice/app.scope\n",
         v2Only,
         {{"sys/fs/cgroup/user.slice/memory.max", "268435456\n"},
          {"sys/fs/cgroup/user.slice/app.scope/memory.max", "1073741824\n"}},
         256 * kMiB},
        {"v1, a tighter parent",
         "4:memory:/user/app\n",
         v1Mount,
         {{"sys/fs/cgroup/memory/user/memory.limit_in_bytes", "134217728\n"},
          {"sys/fs/cgroup/memory/user/app/memory.limit_in_bytes", "1073741824\n"}},
         128 * kMiB},
        {"v1 and v2 both limited: the tighter",
         "4:memory:/app\n0::/app\n",
         v1Mount + v2Mount,
         {{"sys/fs/cgroup/memory/app/memory.limit_in_bytes", "1073741824\n"},
          {"sys/fs/cgroup/unified/app/memory.max", "402653184\n"}},
         384 * kMiB},
        {"a container's own cgroup mounted as the hierarchy's root",
         "4:memory:/docker/f00\n",
         "36 32 0:33 /docker/f00 /sys/fs/cgroup/memory ro - cgroup cgroup rw,memory\n",
         {{"sys/fs/cgroup/memory/memory.limit_in_bytes", "2147483648\n"}},
         2048 * kMiB},
        {"a path with a space and a colon",
         "0::/odd name:1\n",
         v2Only,
         {{"sys/fs/cgroup/odd name:1/memory.max", "67108864\n"}},
         64 * kMiB},
        {"v1: what is left, its clean page cache aside",
         "4:memory:/app\n",
         v1Mount,
         {{"sys/fs/cgroup/memory/app/memory.limit_in_bytes", "1073741824\n"},
          {"sys/fs/cgroup/memory/app/memory.usage_in_bytes", "805306368\n"},
          {"sys/fs/cgroup/memory/app/memory.stat",
           "cache 400000000\ninactive_file 1\ntotal_inactive_file 201326592\ntotal_active_file 100663296\n"
           "total_dirty 25165824\ntotal_writeback 8388608\n"}},
         1024 * kMiB,
         512 * kMiB},
        {"v2: what is left, its clean page cache aside",
         "0::/user.slice/app.scope\n",
         v2Only,
         {{"sys/fs/cgroup/user.slice/app.scope/memory.max", "1073741824\n"},
          {"sys/fs/cgroup/user.slice/app.scope/memory.current", "805306368\n"},
          {"sys/fs/cgroup/user.slice/app.scope/memory.stat",
           "anon 500000000\nactive_file 67108864\ninactive_file 134217728\nfile_dirty 67108864\n"}},
         1024 * kMiB,
         384 * kMiB},
        {"v2: a parent with less left than its child binds",
         "0::/user.slice/app.scope\n",
         v2Only,
         {{"sys/fs/cgroup/user.slice/memory.max", "2147483648\n"},
          {"sys/fs/cgroup/user.slice/memory.current", "2013265920\n"},
          {"sys/fs/cgroup/user.slice/app.scope/memory.max", "1073741824\n"},
          {"sys/fs/cgroup/user.slice/app.scope/memory.current", "268435456\n"}},
         1024 * kMiB,
         128 * kMiB},
        {"v2: a limited cgroup whose use cannot be read",
         "0::/user.slice/app.scope\n",
         v2Only,
         {{"sys/fs/cgroup/user.slice/memory.max", "2147483648\n"},
          {"sys/fs/cgroup/user.slice/app.scope/memory.max", "1073741824\n"},
          {"sys/fs/cgroup/user.slice/app.scope/memory.current", "268435456\n"}},
         1024 * kMiB},
        {"no memory controller", "0::/app\n", v2Only, {}, brelvo::kNoMemoryLimit},
        {"no cgroup", "", "", {}, brelvo::kNoMemoryLimit},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QTemporaryDir root;
        for (const auto& [path, text] : row.files) {
            const QString file = root.filePath(QString::fromStdString(path));
            ASSERT_TRUE(QDir().mkpath(QFileInfo(file).path()));
            WriteBytes(file, QByteArray::fromStdString(text));
        }
        const brelvo::CgroupMemory memory =
            brelvo::ReadCgroupMemory(row.membership, row.mounts, QFile::encodeName(root.path()).toStdString());
        EXPECT_EQ(memory.limit, row.limit);
        EXPECT_EQ(memory.left, row.left);
    }
}

// A memory cgroup of the test's own below the one it runs in, limited to `limit` bytes. Only root
// may make one, and only where a memory controller is at hand.
class MemoryCgroup {
public:
    explicit MemoryCgroup(std::uint64_t limit)
    {
        if (geteuid() != 0) {
            m_whyNot = "only root can make a memory cgroup";
            return;
        }
        const std::string membership = brelvo::ReadSmallFile("/proc/self/cgroup");
        for (const brelvo::MountInfoLine& mount : brelvo::ParseMountInfo(brelvo::ReadSmallFile("/proc/self/mountinfo"))) {
            const bool v1 = mount.type == "cgroup" && ("," + mount.superOptions + ",").find(",memory,") != std::string::npos;
            if ((!v1 && mount.type != "cgroup2") || mount.root != "/")
                continue;
            const std::optional<std::string> own = OwnPath(membership, v1);
            const std::string group = mount.mountPoint + own.value_or("") + "/brelvo-test-" + std::to_string(getpid());
            const std::string limitFile = group + (v1 ? "/memory.limit_in_bytes" : "/memory.max");
            if (!own || mkdir(group.c_str(), 0755) != 0)
                continue;
            QFile file(QString::fromStdString(limitFile));
            if (file.open(QIODevice::WriteOnly) && file.write(QByteArray::number(qulonglong(limit))) > 0 && file.flush()) {
                m_path = group;
                m_limitFile = limitFile;
                return;
            }
            file.close();
            rmdir(group.c_str());
        }
        m_whyNot = "no memory controller hands a limit to a cgroup made here";
    }
    ~MemoryCgroup()
    {
        // Its processes end a moment after the test's child: the vetter with its caller.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!m_path.empty() && rmdir(m_path.c_str()) != 0 && errno == EBUSY &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const std::string& Path() const { return m_path; }
    const std::string& WhyNot() const { return m_whyNot; }
    std::string ProcessesFile() const { return m_path + "/cgroup.procs"; }
    // The processes in it that the kernel ended for want of memory so far.
    int OomKills() const
    {
        for (const char* file : {"/memory.oom_control", "/memory.events"}) {
            const QString text = QString::fromStdString(brelvo::ReadSmallFile(m_path + file));
            for (const QString& line : text.split('\n'))
                if (line.startsWith("oom_kill "))
                    return line.section(' ', 1).toInt();
        }
        return -1;
    }
    bool SetLimit(std::uint64_t limit) const
    {
        QFile file(QString::fromStdString(m_limitFile));
        return file.open(QIODevice::WriteOnly) && file.write(QByteArray::number(qulonglong(limit))) > 0 && file.flush();
    }

private:
    // The process's cgroup in the hierarchy with the memory controller (v1) or the unified one (v2),
    // without a final "/".
    static std::optional<std::string> OwnPath(const std::string& membership, bool v1)
    {
        for (const QString& line : QString::fromStdString(membership).split('\n')) {
            const QStringList fields = line.split(':');
            if (fields.size() >= 3 && (v1 ? fields[1].split(',').contains("memory") : fields[0] == "0"))
                return line.section(':', 2).toStdString() == "/" ? std::string() : line.section(':', 2).toStdString();
        }
        return std::nullopt;
    }

    std::string m_path;
    std::string m_limitFile;
    std::string m_whyNot;
};

// The engine's test child, in the cgroup and under a file-size limit of 1 MiB, so that no copy of an
// input larger than that can be written on disk: each is kept in memory.
void StartInCgroupWithoutDiskCopies(QProcess& child, const MemoryCgroup& cgroup, const QStringList& arguments)
{
#ifdef __SANITIZE_ADDRESS__
    // Freed blocks that the sanitizer keeps to catch their use are memory the engine cannot count: a
    // quarantine as small as the vetter's own keeps the child's memory what the engine holds.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("ASAN_OPTIONS", environment.value("ASAN_OPTIONS") + ":quarantine_size_mb=16");
    child.setProcessEnvironment(environment);
#endif
    child.setProgram(QStringLiteral("/bin/bash"));
    child.setArguments(QStringList{"-c", R"(echo $$ > "$0/cgroup.procs" && ulimit -f 1024 && exec "$@")",
                                   QString::fromStdString(cgroup.Path()),
                                   QCoreApplication::applicationDirPath() + "/engine_protect_child"} +
                       arguments);
    child.start();
}

// A valid document of about `size` bytes whose bytes differ from every other one's.
QString WriteDistinctPdf(const QString& path, std::uint64_t size)
{
    WriteBytes(path, UniquePdf(static_cast<qint64>(size)));
    return path;
}

TEST(UsableMemory, InAMemoryCgroupAnInputKeptInMemoryIsBoundByItsLimit)
{
    // Under a file-size limit no copy of an input is written on disk: caller and vetter each hold one
    // in memory, and both count against an eighth of the cgroup's 512 MiB.
    const std::uint64_t limit = 512 * kMiB;
    MemoryCgroup cgroup(limit);
    if (cgroup.Path().empty()) {
        std::cout << "skipped: " << cgroup.WhyNot() << '\n';
        GTEST_SKIP() << cgroup.WhyNot();
    }
    struct Row {
        const char* name;
        std::uint64_t size;
        QString opened;  // what the child prints
    };
    const Row rows[] = {
        {"both copies within an eighth", 16 * kMiB, QStringLiteral("analyse 0 load 0")},
        {"one copy within an eighth, both beyond it", 48 * kMiB, QStringLiteral("analyse 413 load 413")},
    };
    QTemporaryDir dir;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QString input = dir.filePath(QStringLiteral("%1.pdf").arg(row.size));
        WriteBytes(input, CraftedPdfs::XrefBombBehindADocument(1, static_cast<qint64>(row.size)).benign);
        QProcess child;
        StartInCgroupWithoutDiskCopies(child, cgroup, {"--open", input});
        ASSERT_TRUE(child.waitForFinished(-1));
        EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << "killed, by the OOM killer or otherwise";
        EXPECT_EQ(child.exitCode(), 0) << child.readAllStandardError().toStdString();
        EXPECT_EQ(QString::fromLocal8Bit(child.readAllStandardOutput()).trimmed(), row.opened);
    }
}

TEST(UsableMemory, InAMemoryCgroupInputsOpenedAtOnceFitItTogether)
{
    // Each input fits alone (its two copies within an eighth of 512 MiB, its vetter within half); all
    // of them at once would not, without their copies and vetters counted together.
    MemoryCgroup cgroup(512 * kMiB);
    if (cgroup.Path().empty()) {
        std::cout << "skipped: " << cgroup.WhyNot() << '\n';
        GTEST_SKIP() << cgroup.WhyNot();
    }
    QTemporaryDir dir;
    QStringList inputs;
    for (int i = 0; i < 24; ++i)
        inputs << WriteDistinctPdf(dir.filePath(QStringLiteral("at-once-%1.pdf").arg(i)), 30 * kMiB);
    QProcess child;
    StartInCgroupWithoutDiskCopies(child, cgroup, QStringList{"--open-at-once"} + inputs);
    ASSERT_TRUE(child.waitForFinished(-1));
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << "killed, by the OOM killer or otherwise";
    EXPECT_EQ(child.exitCode(), 0) << child.readAllStandardError().toStdString();
    const QStringList answers = QString::fromLocal8Bit(child.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    EXPECT_EQ(answers.size(), inputs.size());
    for (const QString& answer : answers)
        EXPECT_TRUE(answer == "load 0" || answer == "load 413" || answer == "load 414") << answer.toStdString();
    EXPECT_TRUE(answers.contains("load 0")) << "none opened";
    EXPECT_EQ(cgroup.OomKills(), 0) << "memory ran out: a vetter was killed";
}

TEST(UsableMemory, ALimitLoweredWhileTheProcessRunsBindsItsNextInput)
{
    MemoryCgroup cgroup(512 * kMiB);
    if (cgroup.Path().empty()) {
        std::cout << "skipped: " << cgroup.WhyNot() << '\n';
        GTEST_SKIP() << cgroup.WhyNot();
    }
    QTemporaryDir dir;
    QProcess child;
    StartInCgroupWithoutDiskCopies(child, cgroup, {"--open-each-line"});
    auto open = [&](const QString& input) {
        child.write((input + '\n').toLocal8Bit());
        while (!child.canReadLine() && child.waitForReadyRead(-1)) {
        }
        return QString::fromLocal8Bit(child.readLine()).trimmed();
    };
    // Both copies of 24 MB: within an eighth of 512 MiB, not of 128 MiB.
    EXPECT_EQ(open(WriteDistinctPdf(dir.filePath("before.pdf"), 24 * kMiB)), "analyse 0 load 0");
    ASSERT_TRUE(cgroup.SetLimit(128 * kMiB));
    EXPECT_EQ(open(WriteDistinctPdf(dir.filePath("after.pdf"), 24 * kMiB)), "analyse 413 load 413");
    child.closeWriteChannel();
    ASSERT_TRUE(child.waitForFinished(-1));
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << "killed, by the OOM killer or otherwise";
}

// The engine's test child, its library and vetter, copied into a folder that any user may read, with
// the inputs, and started there as an ordinary user: as root, as nobody (who has no home, so inputs
// are kept in memory); as anyone else, as that user.
class AsOrdinaryUser {
public:
    AsOrdinaryUser()
    {
        char folder[] = "/tmp/brelvo-ordinary-user-XXXXXX";
        if (!mkdtemp(folder) || chmod(folder, 0755) != 0)
            return;
        m_folder = QString::fromLocal8Bit(folder);
        const QString built = QCoreApplication::applicationDirPath();
        m_ready = true;
        for (const char* file : {"engine_protect_child", ENGINE_LIBRARY_FILE_NAME, "BrelvoEngineVetter"})
            m_ready = QFile::copy(built + "/" + file, m_folder + "/" + file) && m_ready;
    }
    ~AsOrdinaryUser()
    {
        if (!m_folder.isEmpty())
            QDir(m_folder).removeRecursively();
    }
    AsOrdinaryUser(const AsOrdinaryUser&) = delete;
    AsOrdinaryUser& operator=(const AsOrdinaryUser&) = delete;

    bool IsReady() const { return m_ready; }
    QString FilePath(const QString& name) const { return m_folder + "/" + name; }

    // The child, in the cgroup where one is given, under a hard limit on its address space where one is.
    void Start(QProcess& child, const QStringList& arguments, const MemoryCgroup* cgroup = nullptr,
               rlim_t addressSpace = RLIM_INFINITY) const
    {
        const std::string processes = cgroup ? cgroup->ProcessesFile() : std::string();
        child.setChildProcessModifier([processes, addressSpace] {
            if (!processes.empty()) {
                const int joined = open(processes.c_str(), O_WRONLY | O_CLOEXEC);
                if (joined < 0 || write(joined, "0", 1) != 1)
                    _exit(125);
                close(joined);
            }
            const rlimit limit{addressSpace, addressSpace};
            if (addressSpace != RLIM_INFINITY && setrlimit(RLIMIT_AS, &limit) != 0)
                _exit(125);
            constexpr uid_t kNobody = 65534;
            if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setresgid(kNobody, kNobody, kNobody) != 0 ||
                                   setresuid(kNobody, kNobody, kNobody) != 0))
                _exit(125);
        });
#ifdef __SANITIZE_ADDRESS__
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("ASAN_OPTIONS", environment.value("ASAN_OPTIONS") + ":quarantine_size_mb=16");
        child.setProcessEnvironment(environment);
#endif
        child.start(FilePath("engine_protect_child"), arguments);
    }

private:
    QString m_folder;
    bool m_ready = false;
};

// Where memory runs short, the kernel ends the process it scores highest: a vetter, which its caller
// survives, rather than the caller, whatever user runs them.
TEST(UsableMemory, AnOrdinaryUsersVetterIsWhatTheKernelEndsFirstWhereMemoryRunsShort)
{
    AsOrdinaryUser user;
    ASSERT_TRUE(user.IsReady());
    const QString input = user.FilePath("plain.pdf");
    WriteBytes(input, UniquePdf(100'000));
    QProcess child;
    user.Start(child, {"--open-each-line"});
    ASSERT_TRUE(child.waitForStarted(-1));
    child.write(QFile::encodeName(input) + '\n');
    while (!child.canReadLine() && child.waitForReadyRead(-1)) {
    }
    EXPECT_EQ(child.readLine().trimmed(), "analyse 0 load 0");
    const QList<pid_t> vetters = Vetters(static_cast<pid_t>(child.processId()));
    ASSERT_EQ(vetters.size(), 1);
    QFile score(QStringLiteral("/proc/%1/oom_score_adj").arg(vetters[0]));
    ASSERT_TRUE(score.open(QIODevice::ReadOnly));
    EXPECT_EQ(score.readAll().trimmed(), "1000");
    child.closeWriteChannel();
    ASSERT_TRUE(child.waitForFinished(-1));
    EXPECT_EQ(child.exitCode(), 0);
}

// A dense document whose vetter takes about 1 GB (700,000 objects in 7 MB), as real tagged ones may.
QString WriteDenseDocument(const AsOrdinaryUser& user, int number)
{
    return CraftedPdfs::WriteDenseDocument(user.FilePath(QStringLiteral("dense-%1.pdf").arg(number)), 700'000 + number);
}

// The answers the child printed, one a line.
QStringList Answers(QProcess& child)
{
    return QString::fromLocal8Bit(child.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
}

TEST(UsableMemory, DenseDocumentsOpenedAtOnceByAnOrdinaryUserFitAMemoryCgroupTogether)
{
#ifdef __SANITIZE_ADDRESS__
    std::cout << "skipped: the sanitizer's own memory, counted against the vetter's, leaves it too little\n";
    GTEST_SKIP();
#endif
    // Each vetter takes about 1 GB: two at once, beside the caller, would be more than 2 GiB.
    MemoryCgroup cgroup(2048 * kMiB);
    if (cgroup.Path().empty()) {
        std::cout << "skipped: " << cgroup.WhyNot() << '\n';
        GTEST_SKIP() << cgroup.WhyNot();
    }
    AsOrdinaryUser user;
    ASSERT_TRUE(user.IsReady());
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        QStringList inputs;
        for (int i = 0; i < 3; ++i)
            inputs << WriteDenseDocument(user, 3 * round + i);
        QProcess child;
        user.Start(child, QStringList{"--open-at-once"} + inputs, &cgroup);
        ASSERT_TRUE(child.waitForFinished(-1));
        EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << "killed, by the OOM killer or otherwise";
        EXPECT_EQ(child.exitCode(), 0) << child.readAllStandardError().toStdString();
        const QStringList answers = Answers(child);
        EXPECT_EQ(answers.size(), inputs.size());
        for (const QString& answer : answers)
            EXPECT_TRUE(answer == "load 0" || answer == "load 415") << answer.toStdString();
        EXPECT_EQ(cgroup.OomKills(), 0) << "memory ran out: a process was killed";
    }
}

TEST(UsableMemory, ADocumentThatNeedsMoreMemoryThanThereIsToCheckIsTooLargeNotDamaged)
{
#ifdef __SANITIZE_ADDRESS__
    std::cout << "skipped: the sanitizer's own memory, counted against the vetter's, leaves it too little\n";
    GTEST_SKIP();
#endif
    AsOrdinaryUser user;
    ASSERT_TRUE(user.IsReady());
    const QString input = WriteDenseDocument(user, 0);
    struct Row {
        const char* name;
        std::uint64_t cgroupMiB;  // 0: none
        rlim_t addressSpace;
        QString held;             // MiB the caller holds of its own
        QStringList opened;       // what the child may print
    };
    const QStringList openedOrTooLarge{"analyse 0 load 0", "analyse 415 load 415"};
    const Row rows[] = {
        {"1 GiB", 1024, RLIM_INFINITY, "0", openedOrTooLarge},
        {"512 MiB", 512, RLIM_INFINITY, "0", {"analyse 415 load 415"}},
        {"512 MiB, of which the caller holds 300 MiB", 512, RLIM_INFINITY, "300", {"analyse 415 load 415"}},
        {"a hard limit of 768 MiB on the caller's address space", 0, rlim_t{768} << 20, "0", {"analyse 415 load 415"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::optional<MemoryCgroup> cgroup;
        if (row.cgroupMiB) {
            cgroup.emplace(row.cgroupMiB * kMiB);
            if (cgroup->Path().empty()) {
                std::cout << "skipped: " << cgroup->WhyNot() << " (" << row.name << ")\n";
                continue;
            }
        }
        QProcess child;
        user.Start(child, {"--hold", row.held, "--open", input}, cgroup ? &*cgroup : nullptr, row.addressSpace);
        ASSERT_TRUE(child.waitForFinished(-1));
        EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << "killed, by the OOM killer or otherwise";
        EXPECT_EQ(child.exitCode(), 0) << child.readAllStandardError().toStdString();
        const QString opened = QString::fromLocal8Bit(child.readAllStandardOutput()).trimmed();
        EXPECT_TRUE(row.opened.contains(opened)) << opened.toStdString();
        if (cgroup) {
            EXPECT_EQ(cgroup->OomKills(), 0) << "memory ran out: a process was killed";
        }
    }
}

}  // namespace
