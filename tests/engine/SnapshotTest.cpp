// The caller parses the bytes the vetter passed, never what the file holds by the time it reads:
// whoever can write an input can rewrite it at any moment, in place and at the same size. Where the
// snapshot is kept depends on the input's size and on what the machine allows; every place keeps
// that promise.
#include "CraftedPdfs.h"
#include "EngineInternal.h"
#include "EngineTestSupport.h"
#include "InputCopy.h"
#include "InputSnapshot.h"
#include "SnapshotFolder.h"
#include "SystemFiles.h"
#include "UniqueInputs.h"
#include "UsableMemory.h"
#include "VetterConfinement.h"
#include "VettingBudget.h"
#include "Vetting.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <qpdf/InputSource.hh>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/openat2.h>
#include <iostream>
#include <map>
#include <random>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <linux/magic.h>
#include <unistd.h>

namespace {

// Kept as qint64 so that sizes such as 5 * kMiB and the offsets built from them are computed in 64
// bits.
constexpr qint64 kMiB = 1 << 20;

// The path in the form that brelvo's calls and the POSIX calls here take, as QFile encodes file
// names for this system.
std::string Native(const QString& path) { return QFile::encodeName(path).toStdString(); }

// Over the file's own bytes, keeping its inode.
void Overwrite(const QString& path, const QByteArray& bytes)
{
    // The file is opened for reading and writing without truncation, so only the first
    // bytes.size() bytes are replaced and the inode stays the same. Callers pass bytes of the
    // file's own size, so its length does not change. A failed ASSERT returns only from this
    // helper, and the calling test goes on.
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// FrozenBytes holds either a pointer to bytes in memory or a descriptor of a file. Memory is
// preferred when both are set, and an empty array is returned when neither is.
QByteArray BytesOf(const brelvo::FrozenBytes& bytes)
{
    if (bytes.data)
        return QByteArray(reinterpret_cast<const char*>(bytes.data.get()), static_cast<qsizetype>(bytes.size));
    if (!bytes.file)
        return {};
    // The whole snapshot is read with one pread from offset 0. A short read shortens the answer
    // and an error empties it, so either shows up as a mismatch against the expected bytes.
    QByteArray read(static_cast<qsizetype>(bytes.size), '\0');
    const ssize_t got = pread(bytes.file->Get(), read.data(), static_cast<size_t>(read.size()), 0);
    read.truncate(got < 0 ? 0 : got);
    return read;
}

// Large snapshots go to a folder of the test's own, on the disk the build is on, never to the
// user's cache; the seams are cleared at the end of every test.
class Snapshot : public ::testing::Test {
protected:
    // The snapshots folder is only named here, not made. Taking a large snapshot makes it, as the
    // "missing, so made" row of the folder test checks.
    void SetUp() override
    {
        ASSERT_TRUE(m_folders.isValid());
        UseSnapshotFolder(m_folders.filePath("snapshots"));
    }
    // Returns every seam a test may set to its cleared value, so that hooks, folder paths and
    // memory figures from one test cannot reach the next.
    void TearDown() override
    {
        brelvo::g_snapshotFolderForTests.clear();
        brelvo::g_afterInputPassedForTests = nullptr;
        brelvo::g_beforeSealForTests = nullptr;
        brelvo::g_afterFileSinkChunkForTests = nullptr;
        brelvo::g_usableMemoryForTests = 0;
        brelvo::g_roomForTests = 0;
    }
    static void UseSnapshotFolder(const QString& path) { brelvo::g_snapshotFolderForTests = Native(path); }
    QString Folder(const QString& name) const { return m_folders.filePath(name); }
    // Inputs go to a temporary folder apart from the snapshot folders, so that a snapshot folder
    // that must stay empty never holds an input.
    QString Write(const QString& name, const QByteArray& bytes) const
    {
        const QString path = m_inputs.filePath(name);
        WriteBytes(path, bytes);
        return path;
    }

private:
    // Placed beside the test program, so it lies on the disk the build is on. The XXXXXX is
    // replaced by QTemporaryDir to make the name unique.
    QTemporaryDir m_folders{QCoreApplication::applicationDirPath() + "/snapshot-test-XXXXXX"};
    QTemporaryDir m_inputs;
};

// InMemoryAsNoFolderServes is a large input kept in memory because the snapshot folder path names
// a plain file.
enum class Place { InMemory, OnDisk, InMemoryAsNoFolderServes };

struct PlaceRow {
    const char* name;
    qint64 size;
    Place place;
};

// 100'000 bytes stays in memory, while 3 MiB goes to disk when the folder serves. The third row is
// the same 3 MiB with the folder path pointed at a file, so no copy can be written to disk.
const PlaceRow kPlaces[] = {
    {"small, in memory", 100'000, Place::InMemory},
    {"large, on disk", 3 * kMiB, Place::OnDisk},
    {"large, in memory where no folder serves", 3 * kMiB, Place::InMemoryAsNoFolderServes},
};

// Each place is checked with the same two-faced document: its benign bytes go to the vetter, and
// its armed bytes replace them right after the vetter passes.
TEST_F(Snapshot, TheCallerParsesTheBytesTheVetterPassedWhateverTheFileBecomesMeanwhile)
{
    for (const PlaceRow& row : kPlaces) {
        SCOPED_TRACE(row.name);
        // A plain file named as the snapshot folder leaves no folder to write a copy in.
        if (row.place == Place::InMemoryAsNoFolderServes)
            UseSnapshotFolder(Write("not-a-folder", "x"));
        // 4.5 million entries: about 570 MB and 5 s for libqpdf to open.
        const CraftedPdfs::TwoFacedPdf faces = CraftedPdfs::XrefBombBehindADocument(4'500'000, row.size);
        ASSERT_EQ(faces.benign.size(), faces.armed.size());
        const QString input = Write(QStringLiteral("two-faced-%1.pdf").arg(row.name), faces.benign);
        int rewrites = 0;
        // Runs each time an input has passed the vetter and before the caller reads it.
        // Overwriting the path here means any read of the file itself would see the armed bytes.
        // The counter shows how many times this moment came.
        brelvo::g_afterInputPassedForTests = [&] {
            Overwrite(input, faces.armed);
            ++rewrites;
        };

        // Passed by a vetter just now (or by one in an earlier run of this test), then read by the caller.
        const std::unique_ptr<QPDF> loaded = brelvo::OpenDocument(Native(input), "");
        // Fewer than 10 cross-reference entries means the parser read the benign snapshot and not
        // the 4.5 million entries now in the file.
        EXPECT_LT(loaded->getXRefTable().size(), 10u) << "the armed cross-reference stream was read";
        EXPECT_EQ(loaded->getAllPages().size(), 1u);

        // Passed before, so described by the caller itself.
        Overwrite(input, faces.benign);
        const brelvo::AnalysisItems items = brelvo::AnalyseDocument(input.toStdU16String(), "");
        EXPECT_EQ(items[9], u"1");
        // The analysis describes the benign bytes: item 1 equals their length, although the file
        // holds armed bytes by the time the analysis reads.
        EXPECT_EQ(items[1], QString::number(faces.benign.size()).toStdU16String());
        // One rewrite for the open and one for the analysis, so each call went through the vetter
        // and then read only its snapshot.
        EXPECT_EQ(rewrites, 2);

        // The armed bytes themselves are vetted as bytes never seen, and refused.
        brelvo::g_afterInputPassedForTests = nullptr;
        int code = 0;
        try {
            brelvo::OpenDocument(Native(input), "");
        } catch (const brelvo::EngineError& e) {
            code = e.code;
        }
        EXPECT_EQ(code, brelvo::kDamaged);
    }
}

TEST_F(Snapshot, NoOtherAccountCanChangeTheBytesOnceTaken)
{
    for (const PlaceRow& row : kPlaces) {
        SCOPED_TRACE(row.name);
        if (row.place == Place::InMemoryAsNoFolderServes)
            UseSnapshotFolder(Write("not-a-folder", "x"));
        // DistinctBytes of the row's size, so that any byte taken from the wrong place would
        // change the comparison.
        const QByteArray bytes = DistinctBytes(row.size);
        const QString input = Write(QStringLiteral("%1.pdf").arg(row.size), bytes);
        const brelvo::InputSnapshot snapshot = brelvo::InputSnapshot::Take(Native(input));
        // Only the on-disk place keeps its bytes in a file. The other two keep them in memory.
        EXPECT_EQ(snapshot.Bytes().file != nullptr, row.place == Place::OnDisk);
        EXPECT_EQ(BytesOf(snapshot.Bytes()), bytes);

        // The vetter's view of the same snapshot, whose form depends on the place, as checked in
        // each branch below.
        const brelvo::VetterInput forVetter = snapshot.ForVetter();
        if (row.place == Place::InMemory) {
            // A memory file sealed against every change: not through its descriptor, nor any other
            // way to open it.
            const int fd = forVetter.descriptor;
            ASSERT_GE(fd, 0);
            // Writing, shrinking and growing through the sealed memory file's own descriptor must
            // each fail.
            EXPECT_LT(pwrite(fd, "x", 1, 0), 0);
            EXPECT_NE(ftruncate(fd, 1), 0);
            EXPECT_NE(ftruncate(fd, row.size * 2), 0);
            // Reopening through /proc for writing may be refused outright. Where it succeeds, the
            // write itself must still fail.
            const int reopened = open(("/proc/self/fd/" + std::to_string(fd)).c_str(), O_WRONLY | O_CLOEXEC);
            if (reopened >= 0) {
                EXPECT_LT(write(reopened, "x", 1), 0);
                close(reopened);
            }
            EXPECT_EQ(fcntl(fd, F_ADD_SEALS, 0), -1) << "the seals themselves are sealed";
            // A duplicate descriptor is wrapped with no data pointer, so BytesOf reads the sealed
            // file itself, which must still hold the input's bytes.
            EXPECT_EQ(BytesOf({nullptr, std::make_shared<brelvo::FileDescriptor>(dup(fd)), snapshot.Size()}), bytes);
        } else if (row.place == Place::OnDisk) {
            // The snapshot's own file: never named, the user's alone.
            EXPECT_EQ(forVetter.descriptor, snapshot.Bytes().file->Get());
            struct stat copy {}, folder {};
            ASSERT_EQ(fstat(forVetter.descriptor, &copy), 0);
            ASSERT_EQ(stat(brelvo::g_snapshotFolderForTests.c_str(), &folder), 0);
            // No link count means the copy has no name in any folder. Mode 0600 leaves it to its
            // owner, and the matching device puts it on the snapshot folder's disk.
            EXPECT_EQ(copy.st_nlink, 0u);
            EXPECT_EQ(copy.st_mode & 07777, 0600u);
            EXPECT_EQ(copy.st_dev, folder.st_dev);
            EXPECT_TRUE(QDir(QFile::decodeName(brelvo::g_snapshotFolderForTests.c_str())).isEmpty());
        } else {
            // Where no folder serves, the large input reaches the vetter as carried bytes and not
            // as a descriptor.
            EXPECT_LT(forVetter.descriptor, 0);
            EXPECT_EQ(BytesOf(forVetter.carried), bytes) << "the vetter gets the bytes themselves";
        }

        // The input is overwritten in place at the same size. The snapshot already taken keeps the
        // old bytes, and a new snapshot of the file gets a different fingerprint.
        Overwrite(input, QByteArray(bytes.size(), 'x'));
        EXPECT_EQ(BytesOf(snapshot.Bytes()), bytes);
        EXPECT_NE(brelvo::InputSnapshot::Take(Native(input)).Fingerprint(), snapshot.Fingerprint());
    }
}

// A change made to a file, and the same change made to the bytes it held.
struct Change {
    std::function<bool(int file)> toFile;  // false where the file system cannot make it
    std::function<void(QByteArray& bytes)> toBytes;
};

// Writes one '!' at the given offset of the file and of the expected bytes.
Change ByteWritten(qint64 at)
{
    return {[at](int file) {
                EXPECT_EQ(pwrite(file, "!", 1, at), 1);
                return true;
            },
            [at](QByteArray& bytes) { bytes[at] = '!'; }};
}

// FALLOC_FL_KEEP_SIZE keeps the file's length, and holes read as zeros, so the expected bytes get
// zeros over the same range.
Change HolePunched(qint64 at, qint64 length)
{
    return {[at, length](int file) {
                // Only a hole the file system really made is read as one.
                return fallocate(file, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, at, length) == 0 &&
                       lseek(file, at, SEEK_HOLE) == at;
            },
            [at, length](QByteArray& bytes) { bytes.replace(at, length, QByteArray(length, '\0')); }};
}

// Cuts the file and the expected bytes to the same length.
Change CutShort(qint64 size)
{
    return {[size](int file) {
                EXPECT_EQ(ftruncate(file, size), 0);
                return true;
            },
            [size](QByteArray& bytes) { bytes.truncate(size); }};
}

// An unchanged file must reuse the earlier on-disk copy. Every edit below must make a new copy
// with the new bytes and leave the earlier one as it was.
TEST_F(Snapshot, AnEarlierSnapshotOnDiskServesAgainOnlyForTheSameBytes)
{
    // Five MiB whose third is a hole: a change anywhere, the hole included, is a new snapshot, and so
    // is a hole punched or a cut, or an edited file would be protected with its old content.
    const qint64 size = 5 * kMiB;
    const qint64 holeAt = 2 * kMiB;
    struct Row {
        const char* name;
        Change change;
    };
    // The offsets reach the first MiB (17), a middle MiB (3 MiB + 5), the last byte (size - 1),
    // the hole's middle (2 MiB + 512 KiB) and 64 KiB at 4 MiB. The cut leaves 5242880 - 1048576 -
    // 4321 = 4189983 bytes, a length that is not on a MiB boundary.
    const Row rows[] = {
        {"a byte written in the first MiB", ByteWritten(17)},
        {"a byte written in a middle MiB", ByteWritten(3 * kMiB + 5)},
        {"a byte written in the last MiB", ByteWritten(size - 1)},
        {"a byte written in the hole", ByteWritten(holeAt + kMiB / 2)},
        {"a hole punched where data stood", HolePunched(4 * kMiB, 64 * 1024)},
        // As undoing a document's last incremental update does.
        {"cut short by its last MiB and more", CutShort(size - kMiB - 4321)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QByteArray bytes = DistinctBytes(size);
        // The expected bytes hold zeros where the file will have its hole.
        bytes.replace(holeAt, kMiB, QByteArray(kMiB, '\0'));
        // Creates an empty file, which the block below fills. Writing 2 MiB, seeking 1 MiB past
        // the end and writing the rest leaves the gap unwritten, so the file system can keep it as
        // a hole.
        const QString input = Write("large.pdf", {});
        {
            QFile file(input);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            ASSERT_EQ(file.write(bytes.left(holeAt)), holeAt);
            ASSERT_TRUE(file.seek(holeAt + kMiB));
            ASSERT_EQ(file.write(bytes.mid(holeAt + kMiB)), size - holeAt - kMiB);
        }
        const brelvo::InputSnapshot earlier = brelvo::InputSnapshot::Take(Native(input));
        ASSERT_TRUE(earlier.Bytes().file);

        // The earlier snapshot is offered for reuse. Since the file is unchanged, the same copy
        // must come back rather than being written a second time.
        const brelvo::InputSnapshot again = brelvo::InputSnapshot::Take(Native(input), &earlier);
        EXPECT_EQ(again.Bytes().file, earlier.Bytes().file) << "written out a second time";
        EXPECT_EQ(again.Fingerprint(), earlier.Fingerprint());

        QByteArray changed = bytes;
        row.change.toBytes(changed);
        // A raw descriptor, since each change is made with system calls that take one.
        const int file = open(Native(input).c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(file, 0);
        const bool made = row.change.toFile(file);
        close(file);
        // Some file systems cannot punch holes. Such a row is reported and skipped, because the
        // file would not have been changed.
        if (!made) {
            std::cout << "skipped: " << row.name << ": this file system cannot make it\n";
            continue;
        }
        // After the change, the earlier snapshot is still offered but must not be reused. The new
        // copy holds the edited bytes and the earlier copy keeps the original ones.
        const brelvo::InputSnapshot other = brelvo::InputSnapshot::Take(Native(input), &earlier);
        EXPECT_NE(other.Bytes().file, earlier.Bytes().file);
        EXPECT_EQ(BytesOf(other.Bytes()), changed);
        EXPECT_EQ(BytesOf(earlier.Bytes()), bytes);
        EXPECT_NE(other.Fingerprint(), earlier.Fingerprint());
    }
}

TEST_F(Snapshot, AVetterCopyChangedBeforeItsSealIsNotUsed)
{
    // Another process of the user may open the memory file through /proc before it is sealed. The
    // vetter is then given the snapshot's own bytes instead.
    auto throughProc = [](int fd) { return open(("/proc/self/fd/" + std::to_string(fd)).c_str(), O_RDWR | O_CLOEXEC); };
    const CraftedPdfs::TwoFacedPdf faces = CraftedPdfs::XrefBombBehindADocument(4'500'000);
    struct Row {
        const char* change;
        QByteArray input;
        std::function<void(int)> beforeSeal;
        int code;  // of opening the input
    };
    // The armed input made to look benign must still be refused, because the vetter is given the
    // snapshot's own armed bytes. Shrinking or growing the copy must not matter either, so those
    // inputs open with 0.
    const Row rows[] = {
        {"benign bytes written over an armed input's copy", faces.armed,
         [&](int fd) {
             const int other = throughProc(fd);
             EXPECT_EQ(pwrite(other, faces.benign.constData(), static_cast<size_t>(faces.benign.size()), 0),
                       faces.benign.size());
             close(other);
         },
         brelvo::kDamaged},
        {"the copy shrunk", UniquePdf(1000),
         [&](int fd) {
             const int other = throughProc(fd);
             EXPECT_EQ(ftruncate(other, 100), 0);
             close(other);
         },
         0},
        {"the copy grown", UniquePdf(1000),
         [&](int fd) {
             const int other = throughProc(fd);
             EXPECT_EQ(pwrite(other, "trailing bytes", 14, lseek(other, 0, SEEK_END)), 14);
             close(other);
         },
         0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.change);
        const QString input = Write("input.pdf", row.input);
        // The hook receives the memory file's descriptor just before the seal and tampers with it.
        brelvo::g_beforeSealForTests = row.beforeSeal;
        const brelvo::InputSnapshot snapshot = brelvo::InputSnapshot::Take(Native(input));
        const brelvo::VetterInput forVetter = snapshot.ForVetter();
        // A copy changed before its seal is dropped: no descriptor reaches the vetter, and it
        // carries the input's own bytes.
        EXPECT_LT(forVetter.descriptor, 0);
        EXPECT_EQ(BytesOf(forVetter.carried), row.input);

        int code = 0;
        try {
            brelvo::OpenDocument(Native(input), "");
        } catch (const brelvo::EngineError& e) {
            code = e.code;
        }
        EXPECT_EQ(code, row.code);
    }
}

// Only a folder that the user alone can write, reached without a link and lying on a disk, takes
// an on-disk copy. Every other row keeps the snapshot in memory.
TEST_F(Snapshot, ACopyGoesToDiskOnlyInAFolderOfTheUsersAloneOnADisk)
{
    struct Row {
        const char* folder;
        std::function<QString()> make;  // the folder's path; empty to skip the row
        bool onDisk;
    };
    // Made by the "private" row and then linked to by the link row, so the rows must run in this
    // order.
    const QString privateFolder = Folder("private");
    QTemporaryDir inMemory("/dev/shm/snapshot-test-XXXXXX");
    const Row rows[] = {
        {"missing, so made", [&] { return Folder("made"); }, true},
        {"private",
         [&] {
             const auto ownerOnly = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
             return QDir().mkdir(privateFolder, ownerOnly) ? privateFolder : QString();
         },
         true},
        {"writable by others",
         [&] {
             const QString path = Folder("shared");
             return QDir().mkdir(path) && chmod(QFile::encodeName(path).constData(), 0777) == 0 ? path : QString();
         },
         false},
        {"a link to a private folder",
         [&] { return QFile::link(privateFolder, Folder("link")) ? Folder("link") : QString(); }, false},
        {"another user's, closed to others",
         [&] {
             // As root, one made for nobody; else one of root's own, such as /usr.
             if (geteuid() != 0) {
                 struct stat usr {};
                 return stat("/usr", &usr) == 0 && usr.st_uid == 0 && !(usr.st_mode & S_IWOTH) ? QStringLiteral("/usr")
                                                                                                : QString();
             }
             const QString path = Folder("theirs");
             const bool made = QDir().mkdir(path) && chown(QFile::encodeName(path).constData(), 65534, 65534) == 0;
             return made ? path : QString();
         },
         false},
        {"on a memory file system",
         [&] {
             struct statfs shm {};
             // The row runs only where /dev/shm is a tmpfs and the temporary folder there could be
             // made.
             return statfs("/dev/shm", &shm) == 0 && shm.f_type == TMPFS_MAGIC && inMemory.isValid() ? inMemory.path()
                                                                                              : QString();
         },
         false},
    };
    // 2 MiB, which is large enough to go to disk wherever the folder serves, as the two on-disk
    // rows expect.
    const QString input = Write("large.pdf", DistinctBytes(2 * kMiB));
    for (const Row& row : rows) {
        SCOPED_TRACE(row.folder);
        const QString folder = row.make();
        if (folder.isEmpty()) {
            std::cout << "skipped: " << row.folder << " cannot be made here\n";
            continue;
        }
        UseSnapshotFolder(folder);
        // A descriptor of 0 or above means OpenSnapshotFolder accepted the folder. This verdict
        // must agree with where the snapshot itself goes.
        EXPECT_EQ(brelvo::OpenSnapshotFolder().Get() >= 0, row.onDisk) << "the folder's verdict";
        const brelvo::InputSnapshot snapshot = brelvo::InputSnapshot::Take(Native(input));
        // Exactly one of file and data is set, and which one it is follows the folder's verdict.
        EXPECT_EQ(snapshot.Bytes().file != nullptr, row.onDisk);
        EXPECT_EQ(snapshot.Bytes().data != nullptr, !row.onDisk);
    }
    // The folder the first row named did not exist. Taking the snapshot made it, with access for
    // its owner alone.
    struct stat made {};
    ASSERT_EQ(stat(QFile::encodeName(Folder("made")).constData(), &made), 0);
    EXPECT_EQ(made.st_mode & 0777, 0700u);
}

// The vetter must not be able to write through any descriptor it gets. Its memory budget must grow
// by the input's size whenever it holds the bytes instead of reading a file.
TEST_F(Snapshot, TheVetterGetsNoDescriptorThatWritesAndABudgetForTheBytesItHolds)
{
    for (const PlaceRow& row : kPlaces) {
        SCOPED_TRACE(row.name);
        if (row.place == Place::InMemoryAsNoFolderServes)
            UseSnapshotFolder(Write("not-a-folder", "x"));
        const QString input = Write(QStringLiteral("%1.pdf").arg(row.size), DistinctBytes(row.size));
        const brelvo::InputSnapshot snapshot = brelvo::InputSnapshot::Take(Native(input));
        const brelvo::VetterInput forVetter = snapshot.ForVetter();
        // The copy on disk through a read-only descriptor; a small input's memory file is sealed.
        if (forVetter.descriptor >= 0) {
            const bool onDisk = row.place == Place::OnDisk;
            if (onDisk) {
                EXPECT_EQ(fcntl(forVetter.descriptor, F_GETFL) & O_ACCMODE, O_RDONLY);
            }
            errno = 0;
            EXPECT_EQ(pwrite(forVetter.descriptor, "x", 1, 0), -1);
            // A read-only descriptor gives EBADF. A memory file sealed against writes refuses with
            // EPERM even through a writable descriptor.
            EXPECT_EQ(errno, onDisk ? EBADF : EPERM);
        }
        // A file on disk is read at offsets; every other way, the vetter holds the input's bytes.
        const std::uint64_t held = row.place == Place::OnDisk ? 0 : snapshot.Size();
        EXPECT_EQ(forVetter.budget.memoryBytes, brelvo::BudgetFor(snapshot.Size(), 0).memoryBytes + held);
    }
}

TEST_F(Snapshot, AConfinedVetterCanNeitherWriteTheCopyItReadsNorPassItOn)
{
    // As a vetter that a crafted input took over would try, once it has passed the copy.
    const brelvo::InputSnapshot snapshot = brelvo::InputSnapshot::Take(Native(Write("large.pdf", DistinctBytes(2 * kMiB))));
    const brelvo::VetterInput forVetter = snapshot.ForVetter();
    const int copy = forVetter.descriptor;
    ASSERT_GE(copy, 0);
    const std::string proc = "/proc/self/fd/" + std::to_string(copy);
    // Opened before confinement for the linkat attempt, which tries to give the unnamed copy a
    // name in the snapshot folder.
    const int folder = open(brelvo::g_snapshotFolderForTests.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    // Turns a call's result into 0 on success or the errno it left. Each attempt runs its call
    // right before this, so errno still belongs to that call.
    auto outcome = [](long result) { return result >= 0 ? 0 : errno; };
    struct Attempt {
        const char* name;
        std::function<int()> run;  // errno, or 0 when it worked
        int expected;
    };
    // Only reading through the descriptor it was given may succeed. Reopening, writing,
    // truncating, naming and making a socket are refused with EPERM, and openat2 and
    // io_uring_setup answer ENOSYS.
    const Attempt attempts[] = {
        {"read it", [&] { char byte; return outcome(pread(copy, &byte, 1, 0)); }, 0},
        {"open it anew to read", [&] { return outcome(open(proc.c_str(), O_RDONLY)); }, EPERM},
        {"write through its descriptor", [&] { return outcome(pwrite(copy, "x", 1, 0)); }, EPERM},
        {"open it anew to write", [&] { return outcome(open(proc.c_str(), O_RDWR)); }, EPERM},
        {"open it anew to append", [&] { return outcome(open(proc.c_str(), O_WRONLY | O_APPEND)); }, EPERM},
        {"open it anew to truncate", [&] { return outcome(open(proc.c_str(), O_RDONLY | O_TRUNC)); }, EPERM},
        {"truncate it by name", [&] { return outcome(truncate(proc.c_str(), 0)); }, EPERM},
        {"give it a name", [&] { return outcome(linkat(AT_FDCWD, proc.c_str(), folder, "named", AT_SYMLINK_FOLLOW)); },
         EPERM},
        {"make a socket to pass it on", [&] { return outcome(socket(AF_UNIX, SOCK_STREAM, 0)); }, EPERM},
        {"open it through openat2", [&] {
             open_how how{};
             how.flags = O_RDWR;
             return outcome(syscall(SYS_openat2, AT_FDCWD, proc.c_str(), &how, sizeof(how)));
         }, ENOSYS},
        {"set up io_uring", [&] {
             char parameters[120] = {};
             return outcome(syscall(SYS_io_uring_setup, 1, parameters));
         }, ENOSYS},
    };
    constexpr std::size_t kAttempts = std::size(attempts);
    int pipeEnds[2];
    // The child reports its results through this pipe, because a confined child cannot open
    // anything new to report through.
    ASSERT_EQ(pipe(pipeEnds), 0);
    // Confinement is applied in a child process, so the test process itself stays unconfined.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // On its standard error, the one descriptor a confined vetter may write.
        dup2(pipeEnds[1], STDERR_FILENO);
        // Slot 0 holds 0 when ConfineVetter succeeded, and the remaining slots hold each attempt's
        // errno in order.
        int outcomes[kAttempts + 1] = {brelvo::ConfineVetter() ? 0 : -1};
        for (std::size_t i = 0; i < kAttempts; ++i)
            outcomes[i + 1] = attempts[i].run();
        // The whole array goes out in one write to standard error, which now leads into the pipe.
        // _exit ends the child without running the test framework's shutdown.
        _exit(write(STDERR_FILENO, outcomes, sizeof(outcomes)) == sizeof(outcomes) ? 0 : 1);
    }
    // Closing the parent's write end means that a child which dies without writing leaves the read
    // below with a short count instead of a wait.
    close(pipeEnds[1]);
    int outcomes[kAttempts + 1] = {};
    const ssize_t got = read(pipeEnds[0], outcomes, sizeof(outcomes));
    close(pipeEnds[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    close(folder);
    // A short read means the child ended before reporting, so none of its outcomes can be trusted.
    ASSERT_EQ(got, static_cast<ssize_t>(sizeof(outcomes)));
    ASSERT_EQ(outcomes[0], 0) << "not confined";
    for (std::size_t i = 0; i < kAttempts; ++i)
        EXPECT_EQ(outcomes[i + 1], attempts[i].expected) << attempts[i].name << ": " << std::strerror(outcomes[i + 1]);
    // The snapshot folder must still be empty, so the confined linkat gave the copy no name.
    EXPECT_TRUE(QDir(QFile::decodeName(brelvo::g_snapshotFolderForTests.c_str())).isEmpty());
}

// Where no copy can be written to disk, every in-memory copy counts against an eighth of usable
// memory, and an input beyond that bound is refused as too large.
TEST_F(Snapshot, AnInputKeptInMemoryCountsEveryCopyAgainstItsBoundAndBeyondItIsTooLarge)
{
    // Where no copy can be written on disk, the caller and the vetter each hold the input in memory,
    // and a small one is also in the sealed file between them: all of it within an eighth of the
    // memory the process may use, here 48 MiB.
    UseSnapshotFolder(Write("not-a-folder", "x"));
    // An eighth of 48 MiB is 6 MiB, the bound the rows are sized against.
    brelvo::g_usableMemoryForTests = 48 * kMiB;
    brelvo::g_roomForTests = 64ull << 30;  // the bound on copies alone, whatever else is in use
    struct Row {
        const char* name;
        qint64 size;
        int code;
    };
    // Small, 1 MiB: three copies make 3 MiB, within 6 MiB. At 2.5 MiB, two copies make 5 MiB,
    // within the bound. At 4 MiB, two copies make 8 MiB, beyond it. At 7 MiB, even one copy is
    // beyond it.
    const Row rows[] = {
        {"small: three copies within", kMiB, 0},
        {"large: two copies within", 5 * kMiB / 2, 0},
        {"large: one copy within, two beyond", 4 * kMiB, brelvo::kTooLargeForMemory},
        {"large: one copy beyond", 7 * kMiB, brelvo::kTooLargeForMemory},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QString input = Write(QStringLiteral("%1.pdf").arg(row.size), UniquePdf(row.size));
        int code = 0;
        try {
            EXPECT_EQ(brelvo::OpenDocument(Native(input), "")->getAllPages().size(), 1u);
        } catch (const brelvo::EngineError& e) {
            code = e.code;
        }
        EXPECT_EQ(code, row.code);
    }
}

TEST_F(Snapshot, ACopyToDiskThatFailsPartWayIsKeptInMemoryInstead)
{
    // As on a disk that fills up while the copy is written: every write after the first MiB fails.
    const QByteArray pdf = UniquePdf(3 * kMiB);
    const QString input = Write("large.pdf", pdf);
    int chunks = 0;
    // Runs after each chunk of the on-disk copy is written. After the first chunk, it puts
    // /dev/full at the copy's descriptor number, so every later write fails as on a full disk.
    brelvo::g_afterFileSinkChunkForTests = [&chunks](int copy) {
        if (++chunks != 1)
            return;
        const int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
        EXPECT_GE(dup3(full, copy, O_CLOEXEC), 0);
        close(full);
    };
    const brelvo::InputSnapshot snapshot = brelvo::InputSnapshot::Take(Native(input));
    // The hook ran at least once, so the copy to disk really began before it failed.
    EXPECT_GE(chunks, 1);
    // The snapshot falls back to memory with all of the input's bytes, and the folder is left with
    // no partial copy.
    EXPECT_TRUE(snapshot.Bytes().data) << "kept in memory";
    EXPECT_EQ(BytesOf(snapshot.Bytes()), pdf);
    EXPECT_TRUE(QDir(QFile::decodeName(brelvo::g_snapshotFolderForTests.c_str())).isEmpty());
    // A failed copy to disk must not block opening: the document still opens from memory.
    try {
        EXPECT_EQ(brelvo::OpenDocument(Native(input), "")->getAllPages().size(), 1u);
    } catch (const brelvo::EngineError& e) {
        ADD_FAILURE() << "refused: " << e.code;
    }
}

// Runs only as root: a child mounts a tmpfs over /proc and fills /proc/self/fd with decoy files.
// The snapshot must still hold the input's own bytes or refuse it.
TEST_F(Snapshot, WhereProcLeadsToAnotherFileTheSnapshotStillHoldsTheInputsOwnBytes)
{
    // A copy on disk is opened anew through /proc/self/fd for a descriptor that cannot write it. Where
    // something else is mounted on /proc, that path names whatever file is put there.
    if (geteuid() != 0) {
        std::cout << "skipped: mounting over /proc needs root\n";
        GTEST_SKIP();
    }
    const QByteArray bytes = DistinctBytes(3 * kMiB);
    const QString input = Write("large.pdf", bytes);
    // The child reports its outcome as its exit status.
    enum Outcome { kOwnBytes, kOtherBytes, kRefused, kCannotMount };
    // In a mount namespace of its own, so the decoy goes with it.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // No descriptor can be numbered past the limit, so a decoy stands at every number one can have.
        const rlimit descriptors{1024, 1024};
        // unshare gives the child a mount namespace of its own, and making / private keeps the
        // tmpfs over /proc from reaching the rest of the system. Any step that fails means the
        // setup is impossible here.
        if (setrlimit(RLIMIT_NOFILE, &descriptors) != 0 || unshare(CLONE_NEWNS) != 0 ||
            mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("decoy", "/proc", "tmpfs", 0, "size=16m") != 0 || mkdir("/proc/self", 0700) != 0 ||
            mkdir("/proc/self/fd", 0700) != 0)
            _exit(kCannotMount);
        for (rlim_t number = 0; number < descriptors.rlim_cur; ++number) {
            // Each decoy has the input's size and begins with "decoy", so reading one instead of
            // the copy changes the snapshot's bytes but not its length.
            const int decoy = open(("/proc/self/fd/" + std::to_string(number)).c_str(),
                                   O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            if (decoy < 0 || ftruncate(decoy, bytes.size()) != 0 || pwrite(decoy, "decoy", 5, 0) != 5)
                _exit(kCannotMount);
            close(decoy);
        }
        // Elsewhere an eighth of usable memory bounds in-memory copies. Here it is 1024 MiB, an
        // eighth of which is 128 MiB, far above the 3 MiB input.
        brelvo::g_usableMemoryForTests = 1024 * kMiB;
        try {
            const brelvo::InputSnapshot snapshot = brelvo::InputSnapshot::Take(Native(input));
            // A snapshot with the input's own bytes exits with kOwnBytes, one with other bytes
            // exits with kOtherBytes, and a thrown EngineError exits with kRefused.
            _exit(BytesOf(snapshot.Bytes()) == bytes ? kOwnBytes : kOtherBytes);
        } catch (const brelvo::EngineError&) {
            _exit(kRefused);
        }
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    // A child that could not set up its decoys gives no verdict, so the test is skipped.
    if (WEXITSTATUS(status) == kCannotMount) {
        std::cout << "skipped: no decoy can be mounted over /proc here\n";
        GTEST_SKIP();
    }
    EXPECT_EQ(WEXITSTATUS(status), kOwnBytes)
        << (WEXITSTATUS(status) == kOtherBytes ? "the snapshot holds the decoy's bytes" : "the input was refused");
}

// Runs only as root: a snapshot folder inside an overlay accepts copies only when its upper layer
// is on a disk and is named by a path that leads there directly.
TEST_F(Snapshot, AFolderOnAnOverlayTakesACopyOnlyWhereItsUpperLayerIsOnDisk)
{
    if (geteuid() != 0) {
        std::cout << "skipped: mounting an overlay needs root\n";
        GTEST_SKIP();
    }
    const std::string root = Native(Folder("overlays"));
    ASSERT_EQ(mkdir(root.c_str(), 0700), 0);
    // How the mount options name the upper layer's folder.
    enum class Named { AsItIs, ThroughALink, RelativeToTheMounter };
    struct Row {
        const char* upperLayer;
        const char* folder;  // the row's own, in the test's folder
        bool onTmpfs;
        Named named;
        bool takesACopy;
    };
    const Row rows[] = {
        {"on tmpfs", "tmpfs", true, Named::AsItIs, false},
        {"on the disk the build is on", "disk", false, Named::AsItIs, true},
        {"on tmpfs, named through a symbolic link", "linked", true, Named::ThroughALink, false},
        {"on the disk, named relative to the mounter's working folder", "relative", false, Named::RelativeToTheMounter,
         false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.upperLayer);
        const std::string base = root + "/" + row.folder;
        // For each row, the base folder and then its layers, lower and merged subfolders are made,
        // parents first.
        for (const char* folder : {"", "/layers", "/lower", "/merged"})
            ASSERT_EQ(mkdir((base + folder).c_str(), 0700), 0);
        const std::string layers = base + "/layers";
        if (row.named == Named::ThroughALink) {
            ASSERT_EQ(symlink(layers.c_str(), (base + "/link").c_str()), 0);
        }
        // In a mount namespace of its own, so the mounts go with it.
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The absolute path to the layers, a path through the link, or nothing. With nothing,
            // "upper" and "work" stay relative names in the mount options.
            const std::string named = row.named == Named::AsItIs         ? layers + "/"
                                      : row.named == Named::ThroughALink ? base + "/link/"
                                                                         : std::string();
            const std::string options =
                "lowerdir=" + base + "/lower,upperdir=" + named + "upper,workdir=" + named + "work";
            // The kernel takes a relative upper layer from the mounter's working folder.
            if (unshare(CLONE_NEWNS) != 0 || mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                (row.onTmpfs && mount("tmpfs", layers.c_str(), "tmpfs", 0, "size=16m") != 0) ||
                mkdir((layers + "/upper").c_str(), 0700) != 0 || mkdir((layers + "/work").c_str(), 0700) != 0 ||
                chdir(layers.c_str()) != 0 ||
                mount("overlay", (base + "/merged").c_str(), "overlay", 0, options.c_str()) != 0 || chdir("/") != 0)
                _exit(3);
            // A cache folder inside the merged overlay, which does not exist yet, so its verdict
            // depends on the overlay beneath it.
            brelvo::g_snapshotFolderForTests = base + "/merged/cache";
            // Exits with 1 when the folder was accepted for copies and 0 when it was refused.
            _exit(brelvo::OpenSnapshotFolder().Get() >= 0 ? 1 : 0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        if (WEXITSTATUS(status) == 3) {
            std::cout << "skipped: no overlay with its upper layer " << row.upperLayer << " can be mounted here\n";
            continue;
        }
        EXPECT_EQ(WEXITSTATUS(status) == 1, row.takesACopy) << "whether the folder takes a copy";
    }
}

// Live systems mount their root as an overlay whose upper layer, where new files go, is a tmpfs: a
// copy made there sits in memory however the folder's own file system is named.
TEST(SnapshotFolder, AnOverlayIsADiskOnlyWhenItsUpperLayerIs)
{
    // A line in the /proc/self/mountinfo format: mount id, parent id, device, root, mount point,
    // options, the separator, the file system type, the source and the super options.
    const std::string disk = "23 1 8:1 / / rw,relatime - ext4 /dev/sda1 rw\n";
    struct Row {
        const char* name;
        std::string mounts;
        // The overlay under test is always the one whose device field reads 0:40.
        bool inMemory;  // for the overlay mounted from 0:40
        // A link's path and where it leads, "" where it cannot be resolved from here; any other path
        // resolves to itself.
        std::map<std::string, std::string> links = {};
    };
    // Among these rows, the deepest mount point holding the upper layer decides the verdict. When
    // two mounts share a point, the last one decides, and mount points match only by whole path
    // parts. The \040 and \054 escapes are read as space and comma, and an overlay above an
    // overlay is followed. A loop of upper layers, an overlay without one, and an unresolvable
    // container root all count as not in memory. Per the rows here, a relative upper layer counts
    // as in memory even though its overlay is mounted over a disk root.
    const Row rows[] = {
        {"upper layer on tmpfs, as a live system's root",
         "40 1 0:40 / / rw - overlay overlay rw,lowerdir=/run/live/rootfs/fs.squashfs,upperdir=/run/live/overlay/rw,"
         "workdir=/run/live/overlay/work\n"
         "41 40 0:22 / /run/live/overlay rw - tmpfs tmpfs rw,size=1g\n",
         true},
        {"upper layer on ramfs",
         disk + "30 23 0:31 / /ram rw - ramfs ramfs rw\n"
                "40 23 0:40 / /home/u/.cache rw - overlay overlay rw,lowerdir=/l,upperdir=/ram/up,workdir=/ram/work\n",
         true},
        {"upper layer on a disk",
         disk + "40 23 0:40 / /home/u/.cache rw - overlay overlay rw,lowerdir=/l,upperdir=/var/up,workdir=/var/work\n",
         false},
        {"upper layer on an overlay whose upper layer is on tmpfs",
         disk + "30 23 0:22 / /run rw - tmpfs tmpfs rw\n"
                "31 23 0:41 / /mnt/b rw - overlay overlay rw,lowerdir=/l,upperdir=/run/b,workdir=/run/w\n"
                "40 23 0:40 / /home rw - overlay overlay rw,lowerdir=/l2,upperdir=/mnt/b/up,workdir=/mnt/b/w\n",
         true},
        {"upper layer not seen from here, as a container's root",
         "40 1 0:40 / / rw - overlay overlay rw,lowerdir=/var/lib/docker/overlay2/l/A,"
         "upperdir=/var/lib/docker/overlay2/f00/diff,workdir=/var/lib/docker/overlay2/f00/work\n"
         "41 40 0:42 / /proc rw - proc proc rw\n",
         false},
        {"no upper layer: read-only",
         disk + "30 23 0:22 / /run rw - tmpfs tmpfs rw\n40 23 0:40 / /home ro - overlay overlay ro,lowerdir=/run/a:/run/b\n",
         false},
        {"the deepest mount point holds the upper layer",
         disk + "30 23 0:22 / /srv rw - tmpfs tmpfs rw\n31 30 8:2 / /srv/disk rw - ext4 /dev/sda2 rw\n"
                "40 23 0:40 / /home rw - overlay overlay rw,lowerdir=/l,upperdir=/srv/disk/up,workdir=/srv/disk/w\n",
         false},
        {"mount points are compared by whole names",
         disk + "30 23 0:22 / /run/li rw - tmpfs tmpfs rw\n"
                "40 23 0:40 / /home rw - overlay overlay rw,lowerdir=/l,upperdir=/run/live/up,workdir=/run/live/w\n",
         false},
        {"the last mount made at a mount point",
         disk + "30 23 8:2 / /data rw - ext4 /dev/sda2 rw\n31 23 0:22 / /data rw - tmpfs tmpfs rw\n"
                "40 23 0:40 / /home rw - overlay overlay rw,lowerdir=/l,upperdir=/data/up,workdir=/data/w\n",
         true},
        {"escaped spaces and commas in the paths",
         disk + "30 23 0:22 / /mnt/my\\040ram rw - tmpfs tmpfs rw\n"
                "40 23 0:40 / /home rw - overlay overlay rw,lowerdir=/l,upperdir=/mnt/my\\040ram/a\\054b,workdir=/w\n",
         true},
        {"overlays whose upper layers lead to each other", 
         "40 1 0:40 / / rw - overlay overlay rw,lowerdir=/l,upperdir=/b/up,workdir=/b/w\n"
         "41 40 0:41 / /b rw - overlay overlay rw,lowerdir=/l,upperdir=/c/up,workdir=/c/w\n"
         "42 40 0:42 / /c rw - overlay overlay rw,lowerdir=/l,upperdir=/b/up,workdir=/b/w\n",
         false},
        {"no such overlay", disk + "30 23 0:22 / /run rw - tmpfs tmpfs rw\n", false},
        {"upper layer named through a link into tmpfs",
         disk + "30 23 0:22 / /run rw - tmpfs tmpfs rw\n"
                "40 23 0:40 / /home rw - overlay overlay rw,lowerdir=/l,upperdir=/srv/link/up,workdir=/srv/link/w\n",
         true, {{"/srv/link", "/run/layers"}}},
        {"upper layer named through a link on tmpfs into a disk",
         disk + "30 23 0:22 / /run rw - tmpfs tmpfs rw\n"
                "40 23 0:40 / /home rw - overlay overlay rw,lowerdir=/l,upperdir=/run/link/up,workdir=/run/link/w\n",
         false, {{"/run/link", "/var/layers"}}},
        {"relative upper layer",
         disk + "30 23 0:22 / /run rw - tmpfs tmpfs rw\n"
                "40 23 0:40 / /home rw - overlay overlay rw,lowerdir=l,upperdir=up,workdir=w\n",
         true},
        {"upper layer of a container's root, which cannot be resolved from here",
         "40 1 0:40 / / rw - overlay overlay rw,lowerdir=/var/lib/docker/overlay2/l/A,"
         "upperdir=/var/lib/docker/overlay2/f00/diff,workdir=/var/lib/docker/overlay2/f00/work\n"
         "41 40 0:42 / /proc rw - proc proc rw\n",
         false, {{"/var/lib/docker", ""}}},
        {"upper layer that cannot be resolved from here is placed as named",
         disk + "30 23 0:22 / /run rw - tmpfs tmpfs rw\n"
                "40 23 0:40 / /home rw - overlay overlay rw,lowerdir=/l,upperdir=/run/gone/up,workdir=/run/gone/w\n",
         true, {{"/run/gone", ""}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Stands in for following links: the first listed link that holds the path swaps its
        // prefix for the target. For example, /srv/link/up becomes /run/layers/up. An empty target
        // returns an empty path, and a path under no link comes back as it is.
        const auto resolve = [&row](const std::string& path) -> std::string {
            for (const auto& [link, target] : row.links)
                if (brelvo::IsWithin(path, link))
                    return target.empty() ? std::string() : target + path.substr(link.size());
            return path;
        };
        // Each row's mount table is judged for the overlay on 0:40, with the row's links used to
        // resolve paths.
        EXPECT_EQ(brelvo::OverlayKeepsFilesInMemory(row.mounts, "0:40", resolve), row.inMemory);
    }
}

// Under a 4096-byte file size limit, both a small and a large input must stay in memory, reach the
// vetter as carried bytes, and still open.
TEST_F(Snapshot, UnderAFileSizeLimitNothingIsWrittenPastItAndInputsStillOpen)
{
    // SIGXFSZ keeps its default here: a write past the limit would end the test.
    const QString small = Write("small.pdf", UniquePdf(20'000));
    const QString large = Write("large.pdf", UniquePdf(2 * kMiB));
    rlimit original{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &original), 0);
    rlimit limited = original;
    // Only the soft limit is lowered, so the original limits can be restored at the end of the
    // test.
    limited.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    for (const QString& input : {small, large}) {
        SCOPED_TRACE(input.toStdString());
        const brelvo::InputSnapshot snapshot = brelvo::InputSnapshot::Take(Native(input));
        EXPECT_TRUE(snapshot.Bytes().data) << "kept in memory";
        EXPECT_TRUE(snapshot.ForVetter().carried.data) << "carried to the vetter";
        try {
            EXPECT_EQ(brelvo::OpenDocument(Native(input), "")->getAllPages().size(), 1u);
        } catch (const brelvo::EngineError& e) {
            ADD_FAILURE() << "refused: " << e.code;
        }
    }
    // Restores the original limit so that later tests can write large files again.
    setrlimit(RLIMIT_FSIZE, &original);
}

// An on-disk copy of a sparse 8 MiB input must keep its holes. Its fingerprint must also equal
// that of a file holding the same bytes as written zeros.
TEST_F(Snapshot, HolesStayHolesAndDigestAsTheZerosTheyRead)
{
    const qint64 size = 8 * kMiB;
    struct Row {
        const char* name;
        qint64 dataAt;  // where the file's only data, 1000 bytes, lies; the rest is a hole
    };
    // The 1000 bytes of data lie at the start, inside the file, and at the very end, so the holes
    // fall after, around and before the data.
    const Row rows[] = {{"data first", 0}, {"data inside a chunk", 3 * kMiB + 12'345}, {"data last", size - 1000}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QByteArray data = DistinctBytes(1000);
        const QString sparse = Write(QStringLiteral("sparse %1.pdf").arg(row.name), {});
        {
            QFile file(sparse);
            ASSERT_TRUE(file.open(QIODevice::ReadWrite));
            // Growing the file with resize writes nothing, so the new 8 MiB is a hole until the
            // data is written at its offset.
            ASSERT_TRUE(file.resize(size));
            ASSERT_TRUE(file.seek(row.dataAt));
            ASSERT_EQ(file.write(data), data.size());
        }
        const QByteArray bytes = QByteArray(row.dataAt, '\0') + data + QByteArray(size - row.dataAt - 1000, '\0');
        const QString dense = Write(QStringLiteral("dense %1.pdf").arg(row.name), bytes);

        const brelvo::InputSnapshot fromSparse = brelvo::InputSnapshot::Take(Native(sparse));
        ASSERT_TRUE(fromSparse.Bytes().file);
        struct stat copy {};
        ASSERT_EQ(fstat(fromSparse.Bytes().file->Get(), &copy), 0);
        EXPECT_EQ(copy.st_size, size);
        // st_blocks counts 512-byte units, so under 1 MiB allocated for an 8 MiB copy means the
        // holes were not written out as zeros.
        EXPECT_LT(copy.st_blocks * 512, kMiB) << "the holes were written out";
        EXPECT_EQ(BytesOf(fromSparse.Bytes()), bytes);
        // The fingerprint is taken over the bytes as read, so a hole and the same stretch of
        // written zeros give the same digest.
        EXPECT_EQ(fromSparse.Fingerprint(), brelvo::InputSnapshot::Take(Native(dense)).Fingerprint());
    }
}

// libqpdf reads a large snapshot from its file through a source of ours: every way it reads must
// give what its own source over the same bytes in memory gives.
TEST(FileSource, ReadsAsLibqpdfsOwnSourceInMemoryDoes)
{
    // A fixed seed, so every run tries the same sequence and a failing step can be repeated.
    std::mt19937 generator(7);
    // Lines of every length, runs of line ends, some across the source's 64 KB buffer.
    QByteArray bytes;
    while (bytes.size() < 300'000) {
        // Seven times in eight, a line is under 200 bytes. Otherwise it may be up to 69,999 bytes,
        // which crosses the 64 KB buffer. The line is then ended by 1 to 4 characters of
        // "\r\n\n\r", repeated 1 to 3 times; for example, a left part of 2 repeated 3 times gives
        // "\r\n\r\n\r\n".
        bytes += QByteArray(static_cast<qsizetype>(generator() % (generator() % 8 ? 200 : 70'000)), 'x');
        bytes += QByteArray("\r\n\n\r")
                     .left(static_cast<qsizetype>(1 + generator() % 4))
                     .repeated(static_cast<qsizetype>(1 + generator() % 3));
    }
    QTemporaryDir dir;
    const QString path = dir.filePath("bytes");
    WriteBytes(path, bytes);
    brelvo::FrozenBytes inMemory;
    // A shared_ptr with an empty deleter, which only points at the array's bytes. The array
    // outlives both sources, so nothing is freed twice.
    inMemory.data = std::shared_ptr<const unsigned char>(reinterpret_cast<const unsigned char*>(bytes.constData()),
                                                         [](const unsigned char*) {});
    inMemory.size = static_cast<std::uint64_t>(bytes.size());
    brelvo::FrozenBytes inFile;
    inFile.file = std::make_shared<brelvo::FileDescriptor>(open(QFile::encodeName(path).constData(), O_RDONLY));
    inFile.size = inMemory.size;
    // The in-memory source gives the expected answers, and the file-backed source must match them
    // after every one of 20,000 random steps.
    const std::shared_ptr<InputSource> expected = brelvo::SourceOver(inMemory, "bytes");
    const std::shared_ptr<InputSource> actual = brelvo::SourceOver(inFile, "bytes");

    for (int step = 0; step < 20'000; ++step) {
        SCOPED_TRACE("step " + std::to_string(step));
        switch (generator() % 5) {
        case 0: {
            const int whence = std::array{SEEK_SET, SEEK_CUR, SEEK_END}[generator() % 3];
            // SEEK_SET targets range from 0 to 319,999. The other two modes move from -160,000 to
            // 159,999 relative to the current position or the end, so seeks past the end of the
            // 300,000-odd bytes occur too.
            const auto offset = static_cast<qpdf_offset_t>(generator() % 320'000) - (whence == SEEK_SET ? 0 : 160'000);
            const qpdf_offset_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? expected->tell() : bytes.size();
            // A target before the start must throw from the file source. The memory source is not
            // asked to seek, so both positions stay as they were.
            if (base + offset < 0) {
                EXPECT_ANY_THROW(actual->seek(offset, whence));
                break;
            }
            expected->seek(offset, whence);
            actual->seek(offset, whence);
            break;
        }
        case 1: {
            // Three times in four, a read is under 130 bytes. Otherwise it may be up to 99,999
            // bytes, reaching across the buffer and past the end. The count, the bytes and the
            // last offset must all agree.
            const size_t length = generator() % (generator() % 4 ? 130 : 100'000);
            std::string a(length, '\0'), e(length, '\0');
            const size_t gotExpected = expected->read(e.data(), length);
            ASSERT_EQ(actual->read(a.data(), length), gotExpected);
            ASSERT_EQ(a.substr(0, gotExpected), e.substr(0, gotExpected));
            ASSERT_EQ(actual->getLastOffset(), expected->getLastOffset());
            break;
        }
        case 2:
            ASSERT_EQ(actual->findAndSkipNextEOL(), expected->findAndSkipNextEOL());
            break;
        case 3:
            expected->unreadCh('x');
            actual->unreadCh('x');
            break;
        default:
            // Rewinds come about once in 250 steps, so most runs of steps move far into the bytes.
            if (generator() % 50 == 0) {
                expected->rewind();
                actual->rewind();
            }
            break;
        }
        // After every kind of step, both sources must report the same position.
        ASSERT_EQ(actual->tell(), expected->tell());
    }
}

}  // namespace
