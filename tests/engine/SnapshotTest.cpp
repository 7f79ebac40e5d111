// The caller parses the bytes the vetter passed, never what the file holds by the time it reads:
// whoever can write an input can rewrite it at any moment, in place and at the same size.
#include "CraftedPdfs.h"
#include "EngineInternal.h"
#include "EngineTestSupport.h"
#include "InputSnapshot.h"
#include "Vetting.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <fcntl.h>
#include <unistd.h>

namespace {

// Over the file's own bytes, keeping its inode.
void Overwrite(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

struct SeamReset {
    ~SeamReset() { brelvo::g_afterInputPassedForTests = nullptr; }
};

TEST(Snapshot, TheCallerParsesTheBytesTheVetterPassedWhateverTheFileBecomesMeanwhile)
{
    QTemporaryDir dir;
    const QString input = dir.filePath("two-faced.pdf");
    const std::string path = QFile::encodeName(input).toStdString();
    // 4.5 million entries: about 570 MB and 5 s for libqpdf to open.
    const CraftedPdfs::TwoFacedPdf faces = CraftedPdfs::XrefBombBehindADocument(4'500'000);
    ASSERT_EQ(faces.benign.size(), faces.armed.size());
    WriteBytes(input, faces.benign);
    const SeamReset reset;
    int rewrites = 0;
    brelvo::g_afterInputPassedForTests = [&] {
        Overwrite(input, faces.armed);
        ++rewrites;
    };

    // Passed by a vetter just now, then read by the caller.
    const std::unique_ptr<QPDF> loaded = brelvo::OpenDocument(path, "");
    EXPECT_LT(loaded->getXRefTable().size(), 10u) << "the armed cross-reference stream was read";
    EXPECT_EQ(loaded->getAllPages().size(), 1u);

    // Passed before, so described by the caller itself.
    Overwrite(input, faces.benign);
    const brelvo::AnalysisItems items = brelvo::AnalyseDocument(input.toStdU16String(), "");
    EXPECT_EQ(items[9], u"1");
    EXPECT_EQ(items[1], QString::number(faces.benign.size()).toStdU16String());
    EXPECT_EQ(rewrites, 2);

    // The armed bytes themselves are vetted as bytes never seen, and refused.
    brelvo::g_afterInputPassedForTests = nullptr;
    int code = 0;
    try {
        brelvo::OpenDocument(path, "");
    } catch (const brelvo::EngineError& e) {
        code = e.code;
    }
    EXPECT_EQ(code, brelvo::kDamaged);
}

TEST(Snapshot, NobodyCanChangeTheBytesOnceTaken)
{
    struct Row {
        const char* name;
        qsizetype size;
    };
    const Row rows[] = {{"small, on the heap", 1000}, {"large, in its sealed file", 3 << 20}};
    QTemporaryDir dir;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QString input = dir.filePath(QStringLiteral("%1.pdf").arg(row.size));
        QByteArray bytes(row.size, '\0');
        for (qsizetype at = 0; at < bytes.size(); ++at)
            bytes[at] = static_cast<char>('a' + at % 23);
        WriteBytes(input, bytes);
        const brelvo::InputSnapshot snapshot = brelvo::InputSnapshot::Take(QFile::encodeName(input).toStdString());
        auto snapshotBytes = [&snapshot] {
            return QByteArray(reinterpret_cast<const char*>(snapshot.Bytes().data.get()),
                              static_cast<qsizetype>(snapshot.Size()));
        };
        EXPECT_EQ(snapshotBytes(), bytes);

        // The vetter's copy: not through its descriptor, nor through any other way to open it.
        const brelvo::FileDescriptor copy = snapshot.SealedCopy();
        const int fd = copy.Get();
        EXPECT_LT(pwrite(fd, "x", 1, 0), 0);
        EXPECT_NE(ftruncate(fd, 1), 0);
        EXPECT_NE(ftruncate(fd, bytes.size() * 2), 0);
        const int reopened = open(("/proc/self/fd/" + std::to_string(fd)).c_str(), O_WRONLY | O_CLOEXEC);
        if (reopened >= 0) {
            EXPECT_LT(write(reopened, "x", 1), 0);
            close(reopened);
        }
        EXPECT_EQ(fcntl(fd, F_ADD_SEALS, 0), -1) << "the seals themselves are sealed";
        const brelvo::FrozenBytes mapped = brelvo::MapSealedFile(fd, snapshot.Size());
        ASSERT_TRUE(mapped.data);
        EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(mapped.data.get()), bytes.size()), bytes);

        Overwrite(input, QByteArray(bytes.size(), 'x'));
        EXPECT_EQ(snapshotBytes(), bytes);
        const brelvo::InputSnapshot changed = brelvo::InputSnapshot::Take(QFile::encodeName(input).toStdString());
        EXPECT_NE(changed.Sha256(), snapshot.Sha256());
    }
}

}  // namespace
