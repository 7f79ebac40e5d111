/*
 * Checks the files the engine writes when it decrypts, protects or saves a PDF: their text and
 * page count, their permission bits, how far their metadata may grow, that nothing already at the
 * output's name is replaced or followed, and that no temporary entry is left behind. Inputs are
 * built and encrypted by PdfFixtures, and outputs are inspected with external tools such as qpdf
 * and pdftotext. Each test makes its own CPdfEngine and compares what it wrote. Rows that the
 * machine cannot set up print why they are skipped instead of failing.
 */
#include "EngineTestSupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <csignal>
#include <fcntl.h>
#include <iostream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Keeps only the permission, setuid, setgid and sticky bits and drops the file type, so a regular
// file of mode 0100644 gives 0644. A failed stat gives 0, so a missing output fails the mode
// comparison.
unsigned ModeOf(const QString& path)
{
    struct stat info {};
    return stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode & 07777u : 0u;
}

// pdftotext is given "-" as its output, so the text comes back in the tool's output. The password
// goes in with -upw only when one is given, so an unencrypted copy is read with no password at
// all.
QString Text(const QString& path, const QString& password)
{
    QStringList arguments;
    if (!password.isEmpty())
        arguments << "-upw" << password;
    return PdfFixtures::RunTool("pdftotext", arguments << path << "-").output;
}

TEST(Decrypt, CopyKeepsTheContentAndThePageCount)
{
    QTemporaryDir dir;
    const QString plain =
        PdfFixtures::WritePdf(dir.filePath("plain.pdf"), {.pages = 4, .info = {{"Title", "Quarterly"}}});
    const QString locked = dir.filePath("locked.pdf");
    ASSERT_TRUE(PdfFixtures::Encrypt(plain, locked, PdfFixtures::Cipher::Aes256, "user", "owner"));
    const QString copy = dir.filePath("copy.pdf");
    CPdfEngine engine;
    // DPLDecryptFile answers 1 when it succeeds; the last error code is printed so that a failure
    // shows its cause.
    ASSERT_EQ(engine.DPLDecryptFile(locked, copy, "user"), 1) << engine.DPLLastErrorCode();

    EXPECT_EQ(PdfFixtures::QpdfCheck(copy).exitCode, 0);
    EXPECT_EQ(PdfFixtures::RequiresPassword(copy).exitCode, 2) << "not encrypted";
    const auto fields = PdfFixtures::PdfInfoFields(PdfFixtures::PdfInfo(copy));
    EXPECT_EQ(fields.value("Pages"), "4");
    EXPECT_EQ(fields.value("Title"), "Quarterly");
    const QString text = Text(copy, {});
    EXPECT_TRUE(text.contains("Page 4"));
    // The decrypted copy must give exactly the text of the encrypted original, read with its user
    // password.
    EXPECT_EQ(text, Text(locked, "user"));
}

TEST(Output, ProtectedCopiesFollowTheUmaskAndDecryptedCopiesArePrivate)
{
    QTemporaryDir dir;
    const QString plain = PdfFixtures::WritePdf(dir.filePath("plain.pdf"));
    const QString locked = dir.filePath("locked.pdf");
    ASSERT_TRUE(PdfFixtures::Encrypt(plain, locked, PdfFixtures::Cipher::Aes128, "user", "owner"));
    // A protected output gets 0666 less the umask (022 gives 0644, 077 gives 0600). A decrypted
    // output is 0600 under any umask.
    const struct {
        const char* name;
        bool decrypt;  // else protect
        mode_t umask;
        mode_t mode;
    } rows[] = {
        {"protect under a umask of 022", false, 022, 0644},
        {"protect under a umask of 077", false, 077, 0600},
        {"protect under a umask of 0", false, 0, 0666},
        {"decrypt under a umask of 022", true, 022, 0600},
        {"decrypt under a umask of 0", true, 0, 0600},
    };
    int index = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const QString target = dir.filePath(QStringLiteral("out-%1.pdf").arg(index++));
        // The umask is process-wide, so it is set just for the engine call and put back before the
        // checks.
        const mode_t previous = umask(row.umask);
        CPdfEngine engine;
        // Protect answers an empty string on success. It is mapped to 1 so that both branches
        // compare like DPLDecryptFile's result.
        const int result = row.decrypt ? engine.DPLDecryptFile(locked, target, "user")
                                       : (Protect(engine, plain, target, "o", "u", 4, Encode(engine, kAllGranted))
                                              .isEmpty()
                                              ? 1
                                              : 0);
        umask(previous);
        EXPECT_EQ(result, 1) << engine.DPLLastErrorCode();
        EXPECT_EQ(ModeOf(target), row.mode);
        EXPECT_EQ(PdfFixtures::QpdfCheck(target, "u").exitCode, 0);
    }
}

#ifdef __SANITIZE_ADDRESS__
// AddressSanitizer keeps freed memory resident for a while (its quarantine): peaks say nothing then.
constexpr bool kPeakMemoryMeansSomething = false;
#else
constexpr bool kPeakMemoryMeansSomething = true;
#endif

// ru_maxrss is the process's peak resident size, in kilobytes on Linux. It never falls, so callers
// measure growth against an earlier reading.
long PeakResidentKilobytes()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

TEST(Decrypt, MetadataThatWouldInflateBeyondItsBoundIsNeverInflated)
{
    // An unencrypted copy gets its metadata streams uncompressed, so a small encrypted file can
    // carry packets that inflate to far more than its size.
    constexpr qint64 kMegabyte = 1 << 20;
    // The packet sizes are what each XMP packet inflates to. largestCopy caps the decrypted file
    // on disk, and peakGrowthKilobytes caps the rise of peak resident memory (16 * 1024 KiB is 16
    // MiB).
    struct Row {
        const char* name;
        qint64 catalogPacket;
        int pagesWithXmp;
        qint64 pagePacket;
        bool catalogPacketKept;
        qint64 largestCopy;
        long peakGrowthKilobytes;  // the kept packets are decoded into memory, a few times their size
    };
    // The first row's 64 MB catalog packet must be dropped. The third row's eight page packets,
    // each 64 KiB under 16 MiB, must all be kept, with the copy up to 33 MiB.
    const Row rows[] = {
        {"a catalog packet inflating to 64 MB", 64 * kMegabyte, 0, 0, false, kMegabyte, 16 * 1024},
        {"a page packet inflating to 64 MB", 4096, 1, 64 * kMegabyte, true, kMegabyte, 16 * 1024},
        {"eight page packets of 128 MB in all, each just under the bound", 4096, 8, 16 * kMegabyte - 65536, true,
         33 * kMegabyte, 80 * 1024},
    };
    QTemporaryDir dir;
    // The engine's first AES work comes before the fixtures' qpdf runs, whose allocations vary, so the
    // crypto library's thread-local block is allocated at the same place on every run: GCC 12's
    // LeakSanitizer misreads such a block when it starts 16 bytes into a page, and crashes at exit.
    {
        CPdfEngine engine;
        const QString plain = PdfFixtures::WritePdf(dir.filePath("warm-up.pdf"));
        // The warm-up output must save with no error; its content is not checked.
        ASSERT_EQ(Protect(engine, plain, dir.filePath("warm-up-out.pdf"), "o", "u", 4, Encode(engine, kAllGranted)),
                  "");
    }
    QStringList locked;
    // Every input is written, encrypted and stripped of its plain source before any decryption
    // runs, so that the fixture tools' memory is already in the baseline peak read below.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QString plain = dir.filePath("plain.pdf");
        ASSERT_EQ(PdfFixtures::WritePdfWithPaddedXmp(plain, row.catalogPacket, row.pagesWithXmp, row.pagePacket),
                  plain);
        locked << dir.filePath(QStringLiteral("metadata-bomb-%1.pdf").arg(locked.size()));
        ASSERT_TRUE(PdfFixtures::Encrypt(plain, locked.last(), PdfFixtures::Cipher::Aes256, "user", "owner"));
        QFile::remove(plain);
        // The packets stay compressed inside the encrypted input, which keeps it under 1 MB; any
        // growth in the copy therefore comes from inflating them.
        ASSERT_LT(QFileInfo(locked.last()).size(), kMegabyte) << "qpdf left the packets uncompressed";
    }

    // Peak memory only grows, so each row is measured against the peak before the first.
    const long baseline = PeakResidentKilobytes();
    if (!kPeakMemoryMeansSomething)
        std::cout << "peak memory not checked: AddressSanitizer keeps freed memory resident\n";
    // Every row is measured against the same baseline, so a row's bound also has to cover any peak
    // left by the rows before it.
    for (qsizetype index = 0; index < locked.size(); ++index) {
        const Row& row = rows[index];
        SCOPED_TRACE(row.name);
        const QString copy = dir.filePath(QStringLiteral("copy-%1.pdf").arg(index));
        CPdfEngine engine;
        ASSERT_EQ(engine.DPLDecryptFile(locked[index], copy, "user"), 1) << engine.DPLLastErrorCode();
        if (kPeakMemoryMeansSomething) {
            EXPECT_LT(PeakResidentKilobytes() - baseline, row.peakGrowthKilobytes) << "peak growth in kilobytes";
        }
        EXPECT_LE(QFileInfo(copy).size(), row.largestCopy);
        EXPECT_EQ(PdfFixtures::QpdfCheck(copy).exitCode, 0);
        EXPECT_EQ(PdfFixtures::RequiresPassword(copy).exitCode, 2) << "not encrypted";
        const QString meta = PdfFixtures::PdfInfo(copy, {}, {}, {"-meta"}).output;
        // Whether the marker "Padded" appears in the copy's metadata shows whether the catalog
        // packet was kept.
        EXPECT_EQ(meta.contains("Padded"), row.catalogPacketKept) << meta.left(2000).toStdString();
        // Each copy is removed after its checks, so at most one large copy is on disk at a time.
        QFile::remove(copy);
    }
}

TEST(Output, ASaveWithoutEncryptionBoundsItsMetadataAsADecryptedCopyDoes)
{
    QTemporaryDir dir;
    QByteArray packet = PdfFixtures::SampleXmp("Padded", "Author", "Tool", "Producer", "2024-01-02T03:04:05Z");
    // 24 MiB of spaces are put just before the packet trailer, so the packet stays well formed
    // while it inflates far beyond its compressed size.
    packet.insert(packet.lastIndexOf("<?xpacket end"), QByteArray(24 << 20, ' '));
    const QString in =
        PdfFixtures::WritePdf(dir.filePath("compressed-xmp-bomb.pdf"), {.xmp = packet, .xmpCompressed = true});
    packet.clear();
    const QString out = dir.filePath("out.pdf");
    CPdfEngine engine;
    ASSERT_EQ(engine.DPLLoadFromFile(in, {}), 1);
    ASSERT_EQ(engine.DPLSaveToFile(out), 1) << engine.DPLLastErrorCode();
    // A plain save must drop the oversized packet just as decryption does: the output stays under
    // 1 MiB and the marker is gone.
    EXPECT_LT(QFileInfo(out).size(), 1 << 20);
    EXPECT_EQ(PdfFixtures::QpdfCheck(out).exitCode, 0);
    EXPECT_FALSE(PdfFixtures::PdfInfo(out, {}, {}, {"-meta"}).output.contains("Padded"));
}

TEST(Output, OwnerOnlyFileLoadsWithTheEmptyPasswordAndTakesTheNewEncryption)
{
    QTemporaryDir dir;
    const QString plain = PdfFixtures::WritePdf(dir.filePath("plain.pdf"), {.pages = 3});
    const QString ownerOnly = dir.filePath("owner-only.pdf");
    // The file has only an owner password and uses RC4, so the engine must open it with the empty
    // user password before it can apply the new encryption.
    ASSERT_TRUE(PdfFixtures::Encrypt(plain, ownerOnly, PdfFixtures::Cipher::Rc4_128, "", "old-owner"));
    const QString out = dir.filePath("out.pdf");
    CPdfEngine engine;
    ASSERT_EQ(Protect(engine, ownerOnly, out, "new-owner", "new-user", 4, Encode(engine, kNoneGranted)), "");
    const auto fields = PdfFixtures::Fields(PdfFixtures::ShowEncryption(out, "new-user"));
    // Revision 6 is the AES-256 handler, so the old RC4 encryption was not carried over.
    EXPECT_EQ(fields.value("R"), "6");
    EXPECT_EQ(PdfFixtures::PdfInfoFields(PdfFixtures::PdfInfo(out, "new-user")).value("Pages"), "3");
}

TEST(Output, NothingAtTheOutputsNameIsEverReplacedOrFollowed)
{
    // In a shared folder someone else may own the name already, or plant it as a link to one of
    // our files; a save over its own input would lose the input.
    QTemporaryDir dir;
    const QString plain = PdfFixtures::WritePdf(dir.filePath("plain.pdf"));
    QDir(dir.path()).mkpath("victim/folder");
    QDir(dir.path()).mkdir("shared");
    const QString victim = dir.filePath("victim/thesis.txt");
    WriteBytes(victim, "years of work");
    enum class Kind { File, Link, Input };
    struct Row {
        const char* name;
        Kind kind;
        QString pointsTo;  // a link's target
        mode_t mode;
        uid_t owner;
    };
    const Row rows[] = {
        {"a file of ours", Kind::File, {}, 0644, geteuid()},
        {"a read-only file of ours", Kind::File, {}, 0444, geteuid()},
        {"a world-writable file of another user", Kind::File, {}, 0666, 65534},
        {"a link to our file", Kind::Link, victim, 0, 0},
        {"a link to a folder", Kind::Link, dir.filePath("victim/folder"), 0, 0},
        {"a link to nothing", Kind::Link, dir.filePath("victim/absent.pdf"), 0, 0},
        {"the input itself", Kind::Input, {}, 0, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Handing a file to uid 65534 needs root, so that row is skipped for other users.
        if (row.kind == Kind::File && row.owner != geteuid() && geteuid() != 0) {
            std::cout << "skipped \"" << row.name << "\": only root can give a file to another user\n";
            continue;
        }
        // Every row uses the same name, so the entry is removed first and each row plants a fresh
        // one.
        QString target = dir.filePath("shared/report.pdf");
        QFile::remove(target);
        switch (row.kind) {
        case Kind::File:
            WriteBytes(target, "someone's earlier report");
            ASSERT_EQ(chown(QFile::encodeName(target).constData(), row.owner, static_cast<gid_t>(-1)), 0);
            ASSERT_EQ(chmod(QFile::encodeName(target).constData(), row.mode), 0);
            break;
        case Kind::Link:
            ASSERT_EQ(symlink(QFile::encodeName(row.pointsTo).constData(), QFile::encodeName(target).constData()), 0);
            break;
        case Kind::Input:
            target = plain;
            break;
        }
        // lstat is used, not stat, so a link's own inode, mode and owner are compared and a
        // replaced link would show up.
        struct stat before {};
        ASSERT_EQ(lstat(QFile::encodeName(target).constData(), &before), 0);
        const QByteArray bytesBefore = ReadBytes(target);
        const QByteArray victimBefore = ReadBytes(victim);
        const QStringList sharedEntries = PdfFixtures::FolderEntries(dir.filePath("shared"));

        CPdfEngine engine;
        // Both the protect and the decrypt must refuse with 402 whatever is at the name: a file of
        // any owner or mode, a link (even a dangling one), or the input itself.
        EXPECT_EQ(Protect(engine, plain, target, "o", "u", 4, Encode(engine, kAllGranted)), "save failed: 402");
        EXPECT_EQ(engine.DPLDecryptFile(plain, target, {}), 0);
        EXPECT_EQ(engine.DPLLastErrorCode(), 402) << "decrypt";

        struct stat after {};
        ASSERT_EQ(lstat(QFile::encodeName(target).constData(), &after), 0);
        // A changed inode means the name was replaced, for instance by a rename over it, even if
        // the bytes match.
        EXPECT_EQ(after.st_ino, before.st_ino) << "replaced";
        EXPECT_EQ(after.st_mode, before.st_mode);
        EXPECT_EQ(after.st_uid, before.st_uid);
        EXPECT_TRUE(ReadBytes(target) == bytesBefore);
        EXPECT_TRUE(ReadBytes(victim) == victimBefore) << "the file the link pointed to was written";
        // No temporary entry may remain in the shared folder, and nothing may be created through a
        // link: the dangling target stays absent and the linked folder stays empty.
        EXPECT_EQ(PdfFixtures::FolderEntries(dir.filePath("shared")), sharedEntries);
        EXPECT_FALSE(QFileInfo::exists(dir.filePath("victim/absent.pdf")));
        EXPECT_TRUE(PdfFixtures::FolderEntries(dir.filePath("victim/folder")).isEmpty());
    }
}

// Whether the folder's filesystem has unnamed files (O_TMPFILE) that /proc can link, which is what
// lets a killed save leave nothing behind.
bool HasUnnamedFiles(const QString& folder)
{
    // A failed O_TMPFILE open means the filesystem cannot make unnamed files here.
    const int fd = open(QFile::encodeName(folder).constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    // The descriptor must also show under /proc/self/fd, since giving the file a name goes through
    // /proc.
    const bool linkable = QFileInfo::exists(QStringLiteral("/proc/self/fd/%1").arg(fd));
    close(fd);
    return linkable;
}

// Whether one of the process's open files lies in folder (an unnamed file shows as "<folder>/#n (deleted)").
bool HasFileOpenIn(qint64 pid, const QString& folder)
{
    const QString fds = QStringLiteral("/proc/%1/fd").arg(pid);
    for (const QString& fd : QDir(fds).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
        // readlink does not end the target with a terminator, so only length bytes are read. A
        // link longer than the buffer is cut short, but it can still match by prefix.
        char target[4096];
        const ssize_t length = readlink(QFile::encodeName(fds + "/" + fd).constData(), target, sizeof(target));
        // The trailing slash stops a sibling folder whose name merely starts with folder's name
        // from matching.
        if (length > 0 && QString::fromLocal8Bit(target, length).startsWith(folder + "/"))
            return true;
    }
    return false;
}

// Protects input to output in a child process and kills it with SIGKILL while it holds a file in the
// output's folder; false when the save ended before it could be caught.
bool KillDuringSave(const QString& input, const QString& output)
{
    QProcess child;
    child.start(QCoreApplication::applicationDirPath() + "/engine_protect_child", {input, output});
    if (!child.waitForStarted())
        return false;
    const QString folder = QFileInfo(output).absolutePath();
    bool caught = false;
    // The loop polls every half millisecond while the child runs. A save that finishes between two
    // polls is never caught, and the function then answers false.
    while (!caught && child.state() == QProcess::Running) {
        caught = HasFileOpenIn(child.processId(), folder);
        if (!caught)
            usleep(500);
    }
    if (caught)
        kill(static_cast<pid_t>(child.processId()), SIGKILL);
    child.waitForFinished();
    // CrashExit confirms that the kill, not a normal exit, ended the child.
    return caught && child.exitStatus() == QProcess::CrashExit;
}

TEST(Output, NoTemporaryEntryIsLeftAfterASaveAFailedSaveOrAKill)
{
    QTemporaryDir dir;
    QDir(dir.path()).mkdir("in");
    QDir(dir.path()).mkdir("out");
    const QString folder = dir.filePath("out");
    const QString big = PdfFixtures::WritePdf(dir.filePath("in/big.pdf"), {.pages = 4000});
    enum class Ending { Saved, FailedPartWay, Killed };
    struct Row {
        const char* name;
        Ending ending;
    };
    const Row rows[] = {
        {"saved", Ending::Saved},
        {"failed part-way", Ending::FailedPartWay},
        {"killed while saving", Ending::Killed},
    };
    // This is checked once, on the output folder itself, because the folder's filesystem decides
    // it.
    const bool unnamed = HasUnnamedFiles(folder);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.ending == Ending::Killed && !unnamed) {
            std::cout << "skipped \"" << row.name << "\": this filesystem has no unnamed files (O_TMPFILE) or "
                      << "/proc is missing, so a killed save leaves its named temporary file behind\n";
            continue;
        }
        // The output folder is emptied so that each row sees only what its own save left.
        for (const QString& entry : PdfFixtures::FolderEntries(folder))
            QFile::remove(folder + "/" + entry);
        const QString report = folder + "/report.pdf";

        switch (row.ending) {
        case Ending::Saved: {
            CPdfEngine engine;
            EXPECT_EQ(Protect(engine, big, report, "owner", "user", 4, Encode(engine, kAllGranted)), "");
            break;
        }
        case Ending::FailedPartWay: {
            CPdfEngine engine;
            ASSERT_EQ(engine.DPLLoadFromFile(big, {}), 1);
            ASSERT_EQ(engine.DPLEncrypt("owner", "user", 4, Encode(engine, kAllGranted)), 1);
            // The helper saves under a tiny file-size limit; the save must fail with 403 part way
            // through the 4000 pages.
            EXPECT_EQ(SaveUnderTinyFileSizeLimit(engine, report), std::make_pair(0, 403));
            break;
        }
        case Ending::Killed:
            EXPECT_TRUE(KillDuringSave(big, report)) << "the save ended before it could be killed";
            break;
        }

        // A kill may land after the output has its name; what is there is then whole.
        const QStringList entries = PdfFixtures::FolderEntries(folder);
        // Only two outcomes are allowed: the output alone, or an empty folder after a failure or a
        // kill. A failed save must never leave report.pdf behind.
        const bool present = entries == QStringList{"report.pdf"};
        EXPECT_TRUE(present || (entries.isEmpty() && row.ending != Ending::Saved)) << entries.join(", ").toStdString();
        EXPECT_FALSE(present && row.ending == Ending::FailedPartWay);
        if (present) {
            // Quicker than a full check on 4000 pages; a cut file fails it, or warns (exit 3).
            const PdfFixtures::ToolResult pages =
                PdfFixtures::RunTool("qpdf", {"--show-npages", "--password=user", report});
            EXPECT_EQ(pages.exitCode, 0) << pages.output.toStdString();
            // A named output must be whole, with all 4000 pages readable using the user password.
            EXPECT_EQ(pages.output.trimmed(), "4000") << "not a whole output";
        }
    }
}

TEST(Output, ANewLoadDropsThePendingSettings)
{
    QTemporaryDir dir;
    const QString first = PdfFixtures::WritePdf(dir.filePath("first.pdf"));
    const QString second = PdfFixtures::WritePdf(dir.filePath("second.pdf"), {.info = {{"Title", "Second"}}});
    const QString out = dir.filePath("out.pdf");
    CPdfEngine engine;
    ASSERT_EQ(engine.DPLLoadFromFile(first, {}), 1);
    // The title and the encryption are set on the first document but never saved. Loading the
    // second must drop both, so the output is unencrypted and carries the second document's title.
    ASSERT_EQ(engine.DPLSetInformation(INFO_TITLE, "Pending"), 1);
    ASSERT_EQ(engine.DPLEncrypt("owner", "user", 4, Encode(engine, kAllGranted)), 1);
    ASSERT_EQ(engine.DPLLoadFromFile(second, {}), 1);
    ASSERT_EQ(engine.DPLSaveToFile(out), 1);
    EXPECT_EQ(PdfFixtures::RequiresPassword(out).exitCode, 2) << "not encrypted";
    EXPECT_EQ(PdfFixtures::PdfInfoFields(PdfFixtures::PdfInfo(out)).value("Title"), "Second");
}

}  // namespace
