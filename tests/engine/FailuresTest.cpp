/*
 * Checks that the engine's reading and saving calls return 0 and set the expected last-error code
 * for bad inputs, inputs that would block a read, a document that cannot be saved, and targets
 * that cannot be written. The tests are table-driven: each row builds its faulty input or target
 * in a QTemporaryDir, runs every relevant call on a CPdfEngine, and reads DPLLastErrorCode
 * straight after each call. Folder snapshots a directory's entries beforehand so that
 * ExpectUnchanged can catch stray or missing files afterwards. Calls that might hang go through
 * AnswerWithin30Seconds, which turns a hang into a test failure instead of a stalled run.
 */
#include "EngineTestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <future>
#include <iostream>
#include <memory>
#include <optional>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

// Takes the entry list at construction; ExpectUnchanged reports any file created or removed since
// then.
struct Folder {
    QString path;
    QStringList entries;
    explicit Folder(const QString& p) : path(p), entries(PdfFixtures::FolderEntries(p)) {}
    void ExpectUnchanged() const { EXPECT_EQ(PdfFixtures::FolderEntries(path), entries) << "stray files"; }
};

TEST(Failures, BadInputsGiveZeroAndTheirCodeInEveryReadingCall)
{
    QTemporaryDir dir;
    const QString good = PdfFixtures::WritePdf(dir.filePath("good.pdf"), {.pages = 2});
    QDir(dir.path()).mkdir("outputs");
    const QString outputs = dir.filePath("outputs");

    struct Row {
        const char* fault;
        std::function<QString()> make;
        QString password;
        int code;
    };
    // Rows run in order, and some depend on earlier ones: "password missing" reuses the locked.pdf
    // made by the "wrong password" row, and "path through a file" only fails because good.pdf is a
    // regular file.
    const Row rows[] = {
        {"missing file", [&] { return dir.filePath("absent.pdf"); }, "", 411},
        {"path through a file", [&] { return good + "/inner.pdf"; }, "", 411},
        {"a folder", [&] { QDir(dir.path()).mkdir("folder.pdf"); return dir.filePath("folder.pdf"); }, "", 401},
        {"a named pipe",
         [&] {
             // Opening a named pipe for reading waits for a writer, so this row only passes
             // quickly if the calls refuse the pipe instead of reading it.
             mkfifo(QFile::encodeName(dir.filePath("pipe.pdf")).constData(), 0600);
             return dir.filePath("pipe.pdf");
         },
         "", 401},
        {"empty file", [&] { WriteBytes(dir.filePath("empty.pdf"), {}); return dir.filePath("empty.pdf"); }, "", 409},
        {"text file named pdf",
         [&] {
             WriteBytes(dir.filePath("text.pdf"), "Dear reader,\nthis is only text.\n");
             return dir.filePath("text.pdf");
         },
         "", 409},
        {"truncated beyond recovery",
         [&] {
             // Keeps only the first 40 bytes of a valid two-page document, far too little for any
             // recovery to rebuild it.
             WriteBytes(dir.filePath("truncated.pdf"), ReadBytes(good).left(40));
             return dir.filePath("truncated.pdf");
         },
         "", 409},
        {"wrong password",
         [&] {
             PdfFixtures::Encrypt(good, dir.filePath("locked.pdf"), PdfFixtures::Cipher::Aes256, "user", "owner");
             return dir.filePath("locked.pdf");
         },
         "not-the-password", 404},
        {"password missing", [&] { return dir.filePath("locked.pdf"); }, "", 404},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.fault);
        const QString input = row.make();
        // Snapshots only the outputs folder, which the rows' own files never touch, so anything
        // new there was left by the decrypt or save.
        const Folder before(outputs);
        // A fresh engine per row, so no document or error code from an earlier row can carry over.
        CPdfEngine engine;
        struct Call {
            const char* name;
            std::function<int()> run;
        };
        const Call calls[] = {
            {"analyse", [&] { return engine.DPLAnalyseFile(input, row.password); }},
            {"direct-access open", [&] { return engine.DPLDAOpenFile(input, row.password); }},
            {"load", [&] { return engine.DPLLoadFromFile(input, row.password); }},
            {"decrypt", [&] { return engine.DPLDecryptFile(input, outputs + "/copy.pdf", row.password); }},
        };
        // All four calls share one engine, and the code is read right after each call, so every
        // call must set its own code instead of leaving the previous one in place.
        for (const Call& call : calls) {
            EXPECT_EQ(call.run(), 0) << call.name;
            EXPECT_EQ(engine.DPLLastErrorCode(), row.code) << call.name;
        }
        // Every load above failed, so there is no document to save; only the 0 return is checked
        // here, not the code.
        EXPECT_EQ(engine.DPLSaveToFile(outputs + "/saved.pdf"), 0) << "a failed load leaves nothing to save";
        before.ExpectUnchanged();
    }
}

// Runs call on a thread of its own, which it leaves blocked when no answer comes within 30 s.
std::optional<int> AnswerWithin30Seconds(std::function<int()> call)
{
    // The promise is shared with the detached thread so it outlives this function after a timeout;
    // the thread can still set a value that nobody reads.
    auto answer = std::make_shared<std::promise<int>>();
    std::future<int> future = answer->get_future();
    // Detached instead of joined, because joining a thread stuck in a blocking open would hang the
    // test itself.
    std::thread([answer, call] { answer->set_value(call()); }).detach();
    // On timeout the thread and its engine stay alive until the call returns, if it ever does.
    if (future.wait_for(std::chrono::seconds(30)) != std::future_status::ready)
        return std::nullopt;
    return future.get();
}

struct ReadingCall {
    const char* name;
    std::function<int(CPdfEngine&, const QString&)> run;
};
// The three calls that open an input, each given an empty password.
const ReadingCall kOpeningCalls[] = {
    {"analyse", [](CPdfEngine& engine, const QString& input) { return engine.DPLAnalyseFile(input, {}); }},
    {"load", [](CPdfEngine& engine, const QString& input) { return engine.DPLLoadFromFile(input, {}); }},
    {"password test", [](CPdfEngine& engine, const QString& input) { return engine.DPLDAOpenFile(input, {}); }},
};

// The code of a call made by an engine of the calling thread's own.
int CodeOf(const ReadingCall& call, const QString& input)
{
    CPdfEngine engine;
    // Any positive return maps to 0, and otherwise the engine's last error code is returned, so 0
    // stands for a successful open.
    return call.run(engine, input) > 0 ? 0 : engine.DPLLastErrorCode();
}

TEST(Failures, InputsThatWouldBlockAReadAreRefusedAtOnce)
{
    QTemporaryDir dir;
    const QString pipe = dir.filePath("pipe");
    ASSERT_EQ(mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    // x.pdf is a symbolic link to the pipe, so a check that looks only at the name, or at the link
    // itself, would miss it.
    ASSERT_TRUE(QFile::link(pipe, dir.filePath("x.pdf")));
    ASSERT_TRUE(QFile::link("/proc/kmsg", dir.filePath("kernel-messages.pdf")));
    struct Row {
        const char* input;
        QList<int> codes;
    };
    const Row rows[] = {
        {"pipe", {401}},
        {"x.pdf", {401}},
        // Readable by root alone, as an empty regular file whose read waits for the kernel's next message;
        // containers may mask it with a device, or leave it out.
        {"kernel-messages.pdf", {401, 409, 411}},
    };
    for (const Row& row : rows) {
        for (const ReadingCall& call : kOpeningCalls) {
            SCOPED_TRACE(std::string(row.input) + ", " + call.name);
            const QString input = dir.filePath(row.input);
            // input is captured by value because the lambda may outlive this iteration after a
            // timeout; call refers to the static table.
            const std::optional<int> code = AnswerWithin30Seconds([&call, input] { return CodeOf(call, input); });
            // Stops at the first hang, which leaves the blocked thread behind.
            ASSERT_TRUE(code.has_value()) << "still blocked after 30 s";
            EXPECT_TRUE(row.codes.contains(*code)) << *code;
        }
    }
}

TEST(Failures, APipeSwappedInForADocumentWhileItOpensIsNeverWaitedOn)
{
    QTemporaryDir dir;
    const QString document = PdfFixtures::WritePdf(dir.filePath("x.pdf"));
    const QByteArray pipe = QFile::encodeName(dir.filePath("swap.pdf"));
    ASSERT_EQ(mkfifo(pipe.constData(), 0600), 0);
    const QByteArray name = QFile::encodeName(document);
    // This first exchange both probes for RENAME_EXCHANGE support and leaves the names swapped, so
    // x.pdf starts out as the pipe.
    if (renameat2(AT_FDCWD, name.constData(), AT_FDCWD, pipe.constData(), RENAME_EXCHANGE) != 0)
        GTEST_SKIP() << "this filesystem cannot exchange two names";
    std::atomic<bool> swapping{true};
    // Keeps exchanging the two names atomically, so x.pdf is always either the document or the
    // pipe, and which one it is can change between any check the engine makes and its open.
    std::thread swapper([&] {
        while (swapping)
            renameat2(AT_FDCWD, name.constData(), AT_FDCWD, pipe.constData(), RENAME_EXCHANGE);
    });
    for (const ReadingCall& call : kOpeningCalls) {
        SCOPED_TRACE(call.name);
        // Makes 300 opens per call and returns the number refused with 401; a code that is neither
        // success nor 401 returns at once, negated, so a 409 on the fifth attempt gives -409.
        const std::optional<int> refusals = AnswerWithin30Seconds([&call, document] {
            int pipes = 0;
            for (int attempt = 0; attempt < 300; ++attempt) {
                const int code = CodeOf(call, document);
                if (code != 0 && code != 401)
                    return -code;
                pipes += code == 401;
            }
            return pipes;
        });
        ASSERT_TRUE(refusals.has_value()) << "an open waited on the pipe";
        EXPECT_GE(*refusals, 0) << "neither the document nor a pipe: " << -*refusals;
    }
    // Stops the swapper only once every call has finished.
    swapping = false;
    swapper.join();
}

TEST(Failures, ADocumentWithNoObjectNumberLeftIsDamagedWhenSavingNeedsANewObject)
{
    // As a bit flip can leave it: the content stream's number is the largest a PDF object can have,
    // so the information dictionary the save adds has no number to take.
    QTemporaryDir dir;
    const QString input = dir.filePath("object-number-at-the-limit.pdf");
    // A hand-written document without a cross-reference table, which the engine still has to load,
    // as the assertion below requires.
    WriteBytes(input, "%PDF-1.4\n"
                      "1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n"
                      "2 0 obj << /Type /Pages /Kids [3 0 R] /Count 1 >> endobj\n"
                      "3 0 obj << /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792]\n"
                      "           /Contents 2147483647 0 R >> endobj\n"
                      "2147483647 0 obj << /Length 5 >> stream\nBT ET\nendstream endobj\n"
                      "trailer << /Size 4 /Root 1 0 R >>\n%%EOF\n");
    const QString out = dir.filePath("out.pdf");
    const Folder before(dir.path());
    CPdfEngine engine;
    ASSERT_EQ(engine.DPLLoadFromFile(input, {}), 1) << engine.DPLLastErrorCode();
    ASSERT_EQ(engine.DPLSetInformation(INFO_TITLE, "Title"), 1);
    ASSERT_EQ(engine.DPLEncrypt("o", "u", 4, Encode(engine, kAllGranted)), 1);
    // Both a new title and encryption are pending, so the save has to write; it is expected to
    // fail with 409 and leave no out.pdf behind.
    EXPECT_EQ(engine.DPLSaveToFile(out), 0);
    EXPECT_EQ(engine.DPLLastErrorCode(), 409);
    before.ExpectUnchanged();
}

TEST(Failures, OutputsThatCannotBeWrittenOrReplacedGiveTheirCodeAndLeaveEverythingAsItWas)
{
    QTemporaryDir dir;
    const QString good = PdfFixtures::WritePdf(dir.filePath("good.pdf"), {.pages = 2});
    QDir(dir.path()).mkdir("existing-folder.pdf");
    const QByteArray earlier = "an earlier output";
    // Writes the earlier content first and then sets the mode; a mode such as 0444 would make a
    // later write fail.
    auto existing = [&](const char* name, mode_t mode) {
        const QString path = dir.filePath(name);
        WriteBytes(path, earlier);
        chmod(QFile::encodeName(path).constData(), mode);
        return path;
    };
    QDir(dir.path()).mkdir("read-only-folder");
    // 0555 leaves the folder without write permission for anyone but root, whose rows are skipped
    // below.
    chmod(QFile::encodeName(dir.filePath("read-only-folder")).constData(), 0555);
    struct Row {
        const char* fault;
        QString target;
        int code;
        mode_t existingMode;  // 0: nothing of ours at the target before
    };
    const Row rows[] = {
        {"folder that does not exist", dir.filePath("missing/out.pdf"), 403, 0},
        {"a file where the folder should be", good + "/out.pdf", 403, 0},
        {"a folder at the target", dir.filePath("existing-folder.pdf"), 402, 0},
        {"empty name", "", 403, 0},
        {"a read-only file", existing("read-only.pdf", 0444), 402, 0444},
        {"a file only its owner may read", existing("owner-read-only.pdf", 0400), 402, 0400},
        {"a file that may be run but not written", existing("no-write-bits.pdf", 0555), 402, 0555},
        {"a folder without write permission", dir.filePath("read-only-folder/out.pdf"), 403, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.fault);
        // Root bypasses the folder's permission bits, so this row could not fail in the way it
        // expects.
        if (row.target.startsWith(dir.filePath("read-only-folder")) && geteuid() == 0) {
            std::cout << "skipped \"" << row.fault << "\": root writes into any folder\n";
            continue;
        }
        const Folder before(dir.path());
        CPdfEngine engine;
        ASSERT_EQ(engine.DPLLoadFromFile(good, {}), 1);
        ASSERT_EQ(engine.DPLEncrypt("o", "u", 4, Encode(engine, kAllGranted)), 1);
        EXPECT_EQ(engine.DPLSaveToFile(row.target), 0);
        EXPECT_EQ(engine.DPLLastErrorCode(), row.code) << "save";
        // good.pdf has no password, so the decrypt can only fail because of the target, and it
        // must give the same code as the save.
        EXPECT_EQ(engine.DPLDecryptFile(good, row.target, {}), 0);
        EXPECT_EQ(engine.DPLLastErrorCode(), row.code) << "decrypt";
        before.ExpectUnchanged();
        // These fixtures are shared by all rows, so each row must also leave them as they were.
        EXPECT_TRUE(QFileInfo(dir.filePath("existing-folder.pdf")).isDir());
        EXPECT_TRUE(PdfFixtures::FolderEntries(dir.filePath("read-only-folder")).isEmpty());
        // For a target that already existed, both its content and its permission bits must
        // survive; 07777 keeps the setuid, setgid, sticky and permission bits and drops the file
        // type.
        if (row.existingMode) {
            EXPECT_TRUE(ReadBytes(row.target) == earlier) << "the file was replaced";
            struct stat info {};
            ASSERT_EQ(stat(QFile::encodeName(row.target).constData(), &info), 0);
            EXPECT_EQ(info.st_mode & 07777u, row.existingMode);
        }
    }
}

TEST(Failures, AFailureKeepsTheExistingOutputWhole)
{
    QTemporaryDir dir;
    const QString big = PdfFixtures::WritePdf(dir.filePath("big.pdf"), {.pages = 60});
    const QString locked = dir.filePath("locked.pdf");
    ASSERT_TRUE(PdfFixtures::Encrypt(big, locked, PdfFixtures::Cipher::Aes256, "user", "owner"));
    const QString target = dir.filePath("target.pdf");
    const QByteArray precious = "precious earlier output";
    WriteBytes(target, precious);
    const Folder before(dir.path());

    CPdfEngine engine;
    // The wrong password must fail with 404 while target keeps its earlier content.
    EXPECT_EQ(engine.DPLDecryptFile(locked, target, "wrong"), 0);
    EXPECT_EQ(engine.DPLLastErrorCode(), 404);

    // A write that fails part-way, beside it; and a save to its name, refused before any work.
    ASSERT_EQ(engine.DPLLoadFromFile(big, {}), 1);
    ASSERT_EQ(engine.DPLEncrypt("o", "u", 4, Encode(engine, kAllGranted)), 1);
    // new.pdf sits beside target, so the failed write must not leave it behind; the before
    // snapshot checks that at the end.
    EXPECT_EQ(SaveUnderTinyFileSizeLimit(engine, dir.filePath("new.pdf")), std::make_pair(0, 403));
    EXPECT_EQ(SaveUnderTinyFileSizeLimit(engine, target), std::make_pair(0, 402));

    EXPECT_EQ(ReadBytes(target), precious);
    before.ExpectUnchanged();
}

}  // namespace
