// Protects files the way the program's runs do, or has qpdf's command line do the same, and prints
// wall time and peak memory: `brelvo_bench engine|cli <output-folder> <input>...`. The engine's
// vetters are processes of their own: their peak is printed apart, and so are the bytes of the
// largest input the engine holds in memory as the input's snapshot while it reads it (one of up to
// 1 MiB; a larger one's snapshot is a file on disk). `brelvo_bench
// check <output-folder> <input>...` times `qpdf --check` on each input. `brelvo_bench refuse
// <output-folder> <document> <input>...` opens the document first, then times the analysis of each
// input, every one of which must be refused as damaged. `brelvo_bench revisit <folder>` opens every
// PDF below the folder as adding it to a list does, stops the vetters, then opens each again as a
// protection run does, and counts the vetters that had to be started for that. `engine` and `refuse`
// also print the most memory this process, a vetter and all of them at once were seen to hold
// (resident pages and shared memory, mapped or not), and `engine` this process's resident memory
// before its first engine instance and after its last one was released.
#include "PdfEngine.h"

#include <QDirIterator>
#include <QFileInfo>
#include <QString>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <linux/magic.h>
#include <map>
#include <optional>
#include <csignal>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

extern char** environ;

namespace {

bool ProtectWithEngine(const QString& input, const QString& output)
{
    CPdfEngine engine;
    const int analysis = engine.DPLAnalyseFile(input, {});
    if (analysis <= 0)
        return false;
    QString source = input;
    const bool encrypted = engine.DPLGetAnalysisInfo(analysis, ANALYSIS_ENCRYPTION) != "None";
    engine.DPLDeleteAnalysis(analysis);
    if (encrypted) {
        source = output + ".decrypted";
        if (!engine.DPLDecryptFile(input, source, {}))
            return false;
    }
    bool ok = engine.DPLLoadFromFile(source, {}) == 1;
    const QString values[] = {"1.7",          "Bench Author", "Bench Title",  "Bench Subject",
                              "bench, pdf",   "Sealkit bench", "Brelvo",      "D:20240101120000Z",
                              "D:20240101120000Z"};
    for (int key = INFO_PDF_VERSION; ok && key <= INFO_MODIFICATION_DATE; ++key)
        ok = engine.DPLSetInformation(key, values[key]) == 1;
    const int permissions = engine.DPLEncodePermissions(1, 0, 0, 1, 1, 1, 0, 1);
    ok = ok && engine.DPLEncrypt("owner-secret", "user-secret", 4, permissions) == 1;
    ok = ok && engine.DPLSaveToFile(output) == 1;
    if (encrypted)
        std::remove(source.toLocal8Bit().constData());
    return ok;
}

bool RunQpdf(std::vector<std::string> arguments)
{
    std::vector<char*> argv;
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t child = 0;
    if (posix_spawnp(&child, "qpdf", nullptr, nullptr, argv.data(), environ) != 0)
        return false;
    int status = 0;
    return waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool ProtectWithCommandLine(const std::string& input, const std::string& output)
{
    return RunQpdf({"qpdf", "--encrypt", "user-secret", "owner-secret", "256", "--", input, output});
}

bool CheckWithCommandLine(const std::string& input) { return RunQpdf({"qpdf", "--check", input}); }

bool RefusedAsDamaged(CPdfEngine& engine, const QString& input)
{
    return engine.DPLAnalyseFile(input, {}) == 0 && engine.DPLLastErrorCode() == 409;
}

// Of every thread: the engine starts its vetters from a thread of its own.
std::vector<long> RunningChildren()
{
    std::vector<long> running;
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
        std::ifstream children(task.path() / "children");
        for (long child = 0; children >> child;)
            running.push_back(child);
    }
    return running;
}

// The fields of a process's /proc status that are given in kB ("VmRSS", "RssAnon", ...), by name.
std::map<std::string, long> StatusKb(long pid)
{
    std::map<std::string, long> fields;
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        const std::size_t colon = line.find(':');
        if (colon != std::string::npos && line.size() > 3 && line.compare(line.size() - 3, 3, " kB") == 0)
            fields[line.substr(0, colon)] = std::atol(line.c_str() + colon + 1);
    }
    return fields;
}

// The largest value of a /proc status field ("VmHWM", "VmRSS") among the children still running,
// which are the vetters the engine keeps.
long LargestOfRunningChildrenKb(const std::string& field)
{
    long largest = 0;
    for (const long child : RunningChildren())
        largest = std::max(largest, StatusKb(child)[field]);
    return largest;
}

// Files in memory (memfd, tmpfs) that a process holds open, at their allocated size in kB, by
// device and inode: they take memory whether mapped or not.
using MemoryFiles = std::map<std::pair<dev_t, ino_t>, long>;
void AddMemoryFiles(long pid, MemoryFiles& files)
{
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
        struct statfs where {};
        struct stat file {};
        if (statfs(entry.path().c_str(), &where) == 0 &&
            (where.f_type == TMPFS_MAGIC || where.f_type == HUGETLBFS_MAGIC) &&
            stat(entry.path().c_str(), &file) == 0 && S_ISREG(file.st_mode))
            files[{file.st_dev, file.st_ino}] = file.st_blocks / 2;
    }
}

long SumKb(const MemoryFiles& files)
{
    long sum = 0;
    for (const auto& [file, kb] : files)
        sum += kb;
    return sum;
}

// Samples every 10 ms, until destroyed, the memory that this process and its vetters hold: their
// resident pages (anonymous and file-backed) and shared memory, counted as the larger of the shared
// pages they map and the memory files they hold open (each file once), since a mapping shows only
// the pages touched through it. Keeps the largest figures seen: this process's, a vetter's, and all
// of them at once.
class MemorySampler {
public:
    long OwnPeakKb() const { return m_ownPeakKb; }
    long VetterPeakKb() const { return m_vetterPeakKb; }
    long TogetherPeakKb() const { return m_togetherPeakKb; }

private:
    void Sample()
    {
        long together = 0, mappedShared = 0;
        MemoryFiles allFiles;
        std::vector<long> processes = RunningChildren();
        processes.push_back(getpid());
        for (const long pid : processes) {
            std::map<std::string, long> status = StatusKb(pid);
            MemoryFiles files;
            AddMemoryFiles(pid, files);
            const long resident = status["RssAnon"] + status["RssFile"];
            const long held = resident + std::max(status["RssShmem"], SumKb(files));
            if (pid == getpid())
                m_ownPeakKb = std::max<long>(m_ownPeakKb, held);
            else
                m_vetterPeakKb = std::max<long>(m_vetterPeakKb, held);
            together += resident;
            mappedShared += status["RssShmem"];
            allFiles.merge(files);
        }
        m_togetherPeakKb = std::max<long>(m_togetherPeakKb, together + std::max(mappedShared, SumKb(allFiles)));
    }

    std::atomic<long> m_ownPeakKb{0}, m_vetterPeakKb{0}, m_togetherPeakKb{0};
    std::jthread m_thread{[this](std::stop_token stop) {
        for (; !stop.stop_requested(); std::this_thread::sleep_for(std::chrono::milliseconds(10)))
            Sample();
    }};
};

// Every input is opened once with an empty list in mind, as the list's add probes it; then, with the
// vetters that read them stopped, each is analysed and loaded, as a run does. Answers the number of
// vetters that were started while doing so: none, when every input was vetted once.
int Revisit(const QString& folder)
{
    QStringList inputs;
    for (QDirIterator it(folder, {"*.pdf"}, QDir::Files, QDirIterator::Subdirectories); it.hasNext();)
        inputs << it.next();
    int failures = 0;
    const auto start = std::chrono::steady_clock::now();
    for (const QString& input : inputs) {
        CPdfEngine engine;
        failures += engine.DPLLoadFromFile(input, {}) == 1 ? 0 : 1;
    }
    const auto probed = std::chrono::steady_clock::now();
    const std::vector<long> stopped = RunningChildren();
    for (const long vetter : stopped)
        kill(static_cast<pid_t>(vetter), SIGSTOP);
    for (const QString& input : inputs) {
        CPdfEngine engine;
        const int analysis = engine.DPLAnalyseFile(input, {});
        failures += analysis > 0 && engine.DPLLoadFromFile(input, {}) == 1 ? 0 : 1;
    }
    const auto revisited = std::chrono::steady_clock::now();
    int started = 0;
    for (const long child : RunningChildren())
        started += std::find(stopped.begin(), stopped.end(), child) == stopped.end() ? 1 : 0;
    for (const long vetter : stopped)
        kill(static_cast<pid_t>(vetter), SIGCONT);
    std::printf("files=%d failures=%d probe_seconds=%.3f revisit_seconds=%.3f vetters_started=%d\n",
                static_cast<int>(inputs.size()), failures, std::chrono::duration<double>(probed - start).count(),
                std::chrono::duration<double>(revisited - probed).count(), started);
    return failures || started ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "revisit" && argc == 3)
        return Revisit(QString::fromLocal8Bit(argv[2]));
    if (argc < 4 || (mode != "engine" && mode != "cli" && mode != "check" && (mode != "refuse" || argc < 5))) {
        std::fprintf(stderr,
                     "usage: %s engine|cli|check <output-folder> <input>...\n"
                     "       %s refuse <output-folder> <document> <input>...\n"
                     "       %s revisit <folder>\n",
                     argv[0], argv[0], argv[0]);
        return 2;
    }
    const std::string folder = argv[2];
    int first = 3;
    long vetterIdleKb = 0;
    std::optional<CPdfEngine> warmed;
    if (mode == "refuse") {
        warmed.emplace();
        if (warmed->DPLAnalyseFile(QString::fromLocal8Bit(argv[first++]), {}) <= 0)
            return 1;
        vetterIdleKb = LargestOfRunningChildrenKb("VmRSS");
    }
    std::optional<MemorySampler> sampler;
    if (mode == "engine" || mode == "refuse")
        sampler.emplace();
    const long rssBeforeKb = StatusKb(getpid())["VmRSS"];
    int failures = 0;
    const auto start = std::chrono::steady_clock::now();
    for (int i = first; i < argc; ++i) {
        const QString input = QString::fromLocal8Bit(argv[i]);
        const std::string output = folder + "/" + QFileInfo(input).fileName().toStdString();
        bool ok = false;
        if (mode == "refuse")
            ok = RefusedAsDamaged(*warmed, input);
        else if (mode == "engine")
            ok = ProtectWithEngine(input, QString::fromStdString(output));
        else if (mode == "check")
            ok = CheckWithCommandLine(argv[i]);
        else
            ok = ProtectWithCommandLine(argv[i], output);
        if (!ok) {
            std::fprintf(stderr, "failed: %s\n", argv[i]);
            ++failures;
        }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const long rssAfterKb = StatusKb(getpid())["VmRSS"];
    std::string extra;
    if (sampler) {
        extra = " rss_shared_peak_kb=" + std::to_string(sampler->OwnPeakKb()) +
               " vetter_rss_shared_peak_kb=" + std::to_string(sampler->VetterPeakKb()) +
               " all_rss_shared_peak_kb=" + std::to_string(sampler->TogetherPeakKb());
        sampler.reset();
    }
    if (mode == "engine")
        extra += " rss_before_kb=" + std::to_string(rssBeforeKb) + " rss_after_kb=" + std::to_string(rssAfterKb);
    // A vetter that ended by itself after a large input counts among the children once collected.
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
    rusage self{}, children{};
    getrusage(RUSAGE_SELF, &self);
    getrusage(RUSAGE_CHILDREN, &children);
    if (mode == "cli" || mode == "check") {
        std::printf("files=%d failures=%d seconds=%.3f peak_kb=%ld\n", argc - first, failures, seconds,
                    children.ru_maxrss);
    } else {
        // Vetters still running report their own peak; those that ended were waited for.
        const long vetterPeakKb = std::max(LargestOfRunningChildrenKb("VmHWM"), children.ru_maxrss);
        constexpr qint64 kLargestSnapshotInMemory = 1 << 20;
        long snapshotKb = 0;
        for (int i = first; i < argc; ++i) {
            const qint64 size = QFileInfo(QString::fromLocal8Bit(argv[i])).size();
            if (size <= kLargestSnapshotInMemory)
                snapshotKb = std::max(snapshotKb, static_cast<long>((size + 1023) / 1024));
        }
        std::printf("files=%d failures=%d seconds=%.3f peak_kb=%ld vetter_peak_kb=%ld vetter_idle_kb=%ld snapshot_kb=%ld%s\n",
                    argc - first, failures, seconds, self.ru_maxrss, vetterPeakKb, vetterIdleKb, snapshotKb,
                    extra.c_str());
    }
    return failures ? 1 : 0;
}
