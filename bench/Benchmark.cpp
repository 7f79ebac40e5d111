// Protects files the way the program's runs do, or has qpdf's command line do the same, and prints
// wall time and peak memory: `brelvo_bench engine|cli <output-folder> <input>...`.
#include "PdfEngine.h"

#include <QFileInfo>
#include <QString>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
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

bool ProtectWithCommandLine(const std::string& input, const std::string& output)
{
    std::vector<std::string> arguments{"qpdf", "--encrypt", "user-secret", "owner-secret", "256", "--", input, output};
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

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 4 || (std::strcmp(argv[1], "engine") != 0 && std::strcmp(argv[1], "cli") != 0)) {
        std::fprintf(stderr, "usage: %s engine|cli <output-folder> <input>...\n", argv[0]);
        return 2;
    }
    const bool engine = std::strcmp(argv[1], "engine") == 0;
    const std::string folder = argv[2];
    int failures = 0;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 3; i < argc; ++i) {
        const std::string output = folder + "/" + QFileInfo(QString::fromLocal8Bit(argv[i])).fileName().toStdString();
        const bool ok = engine ? ProtectWithEngine(QString::fromLocal8Bit(argv[i]), QString::fromStdString(output))
                               : ProtectWithCommandLine(argv[i], output);
        if (!ok) {
            std::fprintf(stderr, "failed: %s\n", argv[i]);
            ++failures;
        }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    rusage usage{};
    getrusage(engine ? RUSAGE_SELF : RUSAGE_CHILDREN, &usage);
    std::printf("files=%d failures=%d seconds=%.3f peak_kb=%ld\n", argc - 3, failures, seconds, usage.ru_maxrss);
    return failures ? 1 : 0;
}
