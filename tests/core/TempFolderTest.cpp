#include "SealkitProjApp.h"
#include "TestUtil.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

QString TempFolder()
{
    return QDir::tempPath() + QStringLiteral("/TavrinSealkitTmp");
}

void Touch(const QString& path)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write("x");
}

mode_t ModeOf(const QString& path)
{
    struct stat info {};
    lstat(QFile::encodeName(path).constData(), &info);
    return info.st_mode & 07777;
}

}  // namespace

TEST(TempFolder, IsAPrivateFolderNamedWithAFinalSeparator)
{
    const QString path = theApp.GetTempFolderPath();
    EXPECT_EQ(path, TempFolder() + QLatin1Char('/'));
    EXPECT_TRUE(QFileInfo(path).isDir());
    EXPECT_EQ(ModeOf(TempFolder()), 0700u);
}

TEST(TempFolder, AnEarlierRunsFolderIsEmptiedAndRemoved)
{
    QDir().mkpath(TempFolder() + QStringLiteral("/nested/deeper"));
    Touch(TempFolder() + QStringLiteral("/Tmp1A.pdf"));
    Touch(TempFolder() + QStringLiteral("/.hidden"));
    Touch(TempFolder() + QStringLiteral("/nested/deeper/file.pdf"));

    theApp.DeleteTempFolder();
    EXPECT_FALSE(QFileInfo::exists(TempFolder()));
}

TEST(TempFolder, CleanUpNeverFollowsALinkOutOfTheFolder)
{
    const QString outside = TestFolder(QStringLiteral("precious"));
    Touch(outside + QStringLiteral("/keep.pdf"));
    QDir().mkpath(TempFolder());
    ASSERT_TRUE(QFile::link(outside, TempFolder() + QStringLiteral("/link-to-folder")));
    ASSERT_TRUE(QFile::link(outside + QStringLiteral("/keep.pdf"), TempFolder() + QStringLiteral("/link-to-file")));

    theApp.DeleteTempFolder();
    EXPECT_FALSE(QFileInfo::exists(TempFolder()));
    EXPECT_TRUE(QFileInfo::exists(outside + QStringLiteral("/keep.pdf")));
}

TEST(TempFolder, ALinkInTheFolderPlaceIsNeitherUsedNorDeletedThrough)
{
    const QString outside = TestFolder(QStringLiteral("elsewhere"));
    Touch(outside + QStringLiteral("/keep.pdf"));
    ASSERT_TRUE(QFile::link(outside, TempFolder()));

    EXPECT_TRUE(theApp.GetTempFolderPath().isEmpty());
    EXPECT_TRUE(theApp.MakeDecryptedCopyPath().isEmpty());
    theApp.DeleteTempFolder();
    EXPECT_TRUE(QFileInfo::exists(outside + QStringLiteral("/keep.pdf")));
    EXPECT_TRUE(QFileInfo(TempFolder()).isSymLink());
}

TEST(TempFolder, AFolderOfOursWithLooseRightsIsClosed)
{
    QDir().mkpath(TempFolder());
    chmod(QFile::encodeName(TempFolder()).constData(), 0777);
    EXPECT_FALSE(theApp.GetTempFolderPath().isEmpty());
    EXPECT_EQ(ModeOf(TempFolder()), 0700u);
}

TEST(TempFolder, DecryptedCopyPathsAreFreshPrivateNamesInTheFolder)
{
    const QRegularExpression name(QStringLiteral("^Tmp[0-9A-F]+\\.pdf$"));
    QStringList paths;
    for (int i = 0; i < 20; ++i) {
        const QString path = theApp.MakeDecryptedCopyPath();
        const QFileInfo info(path);
        EXPECT_EQ(info.absolutePath(), TempFolder());
        EXPECT_TRUE(name.match(info.fileName()).hasMatch()) << path.toStdString();
        EXPECT_EQ(ModeOf(path), 0600u) << "taken exclusively and private";
        EXPECT_FALSE(paths.contains(path));
        paths << path;
    }
    EXPECT_TRUE(QDir(TempFolder()).entryList({QStringLiteral("*.tmp")}, QDir::Files).isEmpty());
}
