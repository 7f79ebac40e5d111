/*
 * Tests the application's temporary working folder as reached through theApp. GetTempFolderPath
 * returns the folder with a trailing separator, or empty when the folder cannot be used.
 * MakeDecryptedCopyPath names a new file in it, TempFolderFailureMessage explains the last
 * refusal, and DeleteTempFolder removes the folder. The folder goes in the XDG_RUNTIME_DIR folder
 * when that is absolute, exists, is reached without a link and is closed to others; otherwise it
 * goes in the account's cache folder. Links, non-folders, folders of another user and folders
 * others may write in are refused and left in place, while the user's own loose folder is narrowed
 * to 0700.
 */
#include "SealkitProjApp.h"
#include "PdfFixtures.h"
#include "TestUtil.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <functional>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString TempFolder()
{
    // This is where the tests expect the folder under their default environment.
    return RuntimeTempFolder();
}

void Touch(const QString& path)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    // One byte of content means removal has to delete files that are not empty.
    file.write("x");
}

mode_t ModeOf(const QString& path)
{
    struct stat info {};
    lstat(QFile::encodeName(path).constData(), &info);
    // lstat reports a link rather than its target, and the mask keeps only the mode bits.
    return info.st_mode & 07777;
}

}  // namespace

TEST(TempFolder, IsAPrivateFolderNamedWithAFinalSeparator)
{
    const QString path = theApp.GetTempFolderPath();
    // The path ends in a separator, so a file name can be appended without adding one.
    EXPECT_EQ(path, TempFolder() + QLatin1Char('/'));
    EXPECT_TRUE(QFileInfo(path).isDir());
    EXPECT_EQ(ModeOf(TempFolder()), 0700u);
}

TEST(TempFolder, AnEarlierRunsFolderIsEmptiedAndRemoved)
{
    // The nested folders and the hidden file show that removal goes down through subfolders and
    // includes names starting with a dot.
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
    // One link points to the outside folder and one to a file in it. Removal must delete the links
    // themselves and leave keep.pdf in place.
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
    // The folder's own name is planted as a link to the outside folder.
    ASSERT_TRUE(QFile::link(outside, TempFolder()));

    // With a link at the folder's name, neither query hands out a path that would lead through it.
    EXPECT_TRUE(theApp.GetTempFolderPath().isEmpty());
    EXPECT_TRUE(theApp.MakeDecryptedCopyPath().isEmpty());
    theApp.DeleteTempFolder();
    EXPECT_TRUE(QFileInfo::exists(outside + QStringLiteral("/keep.pdf")));
    // DeleteTempFolder leaves the link itself in place, as well as what it points to.
    EXPECT_TRUE(QFileInfo(TempFolder()).isSymLink());
}

TEST(TempFolder, AFolderOfOursWithLooseRightsIsClosed)
{
    QDir().mkpath(TempFolder());
    // The folder is opened to everyone first, so the check shows that a folder the user owns is
    // accepted and closed again to 0700.
    chmod(QFile::encodeName(TempFolder()).constData(), 0777);
    EXPECT_FALSE(theApp.GetTempFolderPath().isEmpty());
    EXPECT_EQ(ModeOf(TempFolder()), 0700u);
}

TEST(TempFolder, DecryptedCopyPathsAreFreshPrivateNamesInTheFolder)
{
    // A name is Tmp, then upper-case hex digits, then .pdf.
    const QRegularExpression name(QStringLiteral("^Tmp[0-9A-F]+\\.pdf$"));
    QStringList paths;
    for (int i = 0; i < 20; ++i) {
        const QString path = theApp.MakeDecryptedCopyPath();
        const QFileInfo info(path);
        EXPECT_EQ(info.absolutePath(), TempFolder());
        EXPECT_TRUE(name.match(info.fileName()).hasMatch()) << path.toStdString();
        // Each path is only named, not created, and the 20 calls give 20 different names.
        EXPECT_FALSE(QFileInfo::exists(path)) << "the engine writes the copy as a new file";
        EXPECT_FALSE(paths.contains(path));
        paths << path;
    }
    // Picking names leaves no .tmp files behind in the folder.
    EXPECT_TRUE(QDir(TempFolder()).entryList({QStringLiteral("*.tmp")}, QDir::Files).isEmpty());
}

namespace {

// Points XDG_RUNTIME_DIR elsewhere, or nowhere, for the life of the object.
class RuntimeFolderSetting {
public:
    explicit RuntimeFolderSetting(const QByteArray& value) : m_saved(qgetenv("XDG_RUNTIME_DIR"))
    {
        // Only a null array unsets the variable, so rows pass QByteArray() to mean there is no
        // runtime folder.
        if (value.isNull())
            qunsetenv("XDG_RUNTIME_DIR");
        else
            qputenv("XDG_RUNTIME_DIR", value);
    }
    ~RuntimeFolderSetting() { qputenv("XDG_RUNTIME_DIR", m_saved); }
    RuntimeFolderSetting(const RuntimeFolderSetting&) = delete;
    RuntimeFolderSetting& operator=(const RuntimeFolderSetting&) = delete;

private:
    QByteArray m_saved;
};

QString CacheTempFolder()
{
    // This is the fallback place inside the account's cache folder.
    return AccountCacheFolder() + QStringLiteral("/TavrinSealkitTmp");
}

QString Failure(const QString& folder, const QString& why)
{
    // Builds the exact failure text: the folder, the reason, then a full stop.
    return QStringLiteral("The temporary working folder ") + folder + QStringLiteral(" cannot be used: ") + why +
           QLatin1Char('.');
}

}  // namespace

TEST(TempFolder, LivesInThePrivateRuntimeFolderElseInTheUsersCacheFolderNeverInTheSharedOne)
{
    // Anyone can take the old shared place first; it must no longer matter.
    Touch(QDir::tempPath() + QStringLiteral("/TavrinSealkitTmp"));
    const QString runtime = QString::fromLocal8Bit(qgetenv("XDG_RUNTIME_DIR"));
    const QString open = TestFolder(QStringLiteral("open-runtime"));
    // Mode 0755 lets others enter the folder, so that row must fall back to the cache folder.
    chmod(QFile::encodeName(open).constData(), 0755);
    const QString linked = TestFolder(QStringLiteral("linked")) + QStringLiteral("/runtime");
    // This name reaches the real runtime folder only through a link, which must be refused even
    // though the target itself qualifies.
    ASSERT_TRUE(QFile::link(runtime, linked));
    const struct {
        const char* name;
        QByteArray runtimeSetting;  // null: not set
        QString expected;
    } rows[] = {
        {"a private runtime folder", runtime.toLocal8Bit(), runtime + QStringLiteral("/TavrinSealkitTmp")},
        {"no runtime folder", QByteArray(), CacheTempFolder()},
        {"a runtime folder that is missing", (runtime + QStringLiteral("/gone")).toLocal8Bit(), CacheTempFolder()},
        {"a runtime folder that others may enter", open.toLocal8Bit(), CacheTempFolder()},
        {"a runtime folder named through a link", linked.toLocal8Bit(), CacheTempFolder()},
        {"a relative runtime folder", QByteArray("runtime"), CacheTempFolder()},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        RuntimeFolderSetting setting(row.runtimeSetting);
        EXPECT_EQ(theApp.GetTempFolderPath(), row.expected + QLatin1Char('/'));
        const QString copy = theApp.MakeDecryptedCopyPath();
        EXPECT_EQ(QFileInfo(copy).absolutePath(), row.expected);
        // On success the failure message stays empty.
        EXPECT_TRUE(theApp.TempFolderFailureMessage().isEmpty());
        EXPECT_EQ(ModeOf(row.expected), 0700u);
        // Deleting the folder after each row lets the next row start without one.
        theApp.DeleteTempFolder();
        EXPECT_FALSE(QFileInfo::exists(row.expected));
    }
    // The file planted at the old shared place is untouched, so nothing there was used or removed.
    EXPECT_TRUE(QFileInfo(QDir::tempPath() + QStringLiteral("/TavrinSealkitTmp")).isFile()) << "left alone";
}

TEST(TempFolder, AMissingCacheFolderIsCreatedPrivate)
{
    RuntimeFolderSetting noRuntimeFolder{QByteArray()};
    ASSERT_FALSE(QFileInfo::exists(AccountCacheFolder()));
    // With no runtime folder the cache fallback is used, and the missing cache folder is created
    // with mode 0700.
    EXPECT_EQ(theApp.GetTempFolderPath(), CacheTempFolder() + QLatin1Char('/'));
    EXPECT_EQ(ModeOf(AccountCacheFolder()), 0700u);
    EXPECT_FALSE(QFileInfo::exists(QDir::homePath() + QStringLiteral("/.cache"))) << "$HOME is not the user's home";
}

TEST(TempFolder, ACacheFolderThatCannotBeUsedIsNamedInTheFailure)
{
    RuntimeFolderSetting noRuntimeFolder{QByteArray()};
    const QString cache = AccountCacheFolder();
    const QString elsewhere = TestFolder(QStringLiteral("elsewhere"));
    const struct {
        const char* name;
        std::function<void()> plant;
        const char* why;
    } rows[] = {
        {"a link", [&] { QFile::link(elsewhere, cache); }, "is a link"},
        {"a file", [&] { Touch(cache); }, "is not a folder"},
        {"a folder others may write in",
         [&] {
             QDir().mkpath(cache);
             chmod(QFile::encodeName(cache).constData(), 0777);
         },
         "may be written by other users"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Both removals run because the previous row may have left a link or a file, or an empty
        // folder.
        QFile::remove(cache);
        QDir().rmdir(cache);
        row.plant();

        // The failure names the temporary folder inside the cache folder, then gives the cache
        // folder and its fault, for example "<cache> is a link".
        const QString failure = Failure(CacheTempFolder(), cache + QLatin1Char(' ') + QString::fromLatin1(row.why));
        EXPECT_TRUE(theApp.GetTempFolderPath().isEmpty());
        EXPECT_EQ(theApp.TempFolderFailureMessage().toStdString(), failure.toStdString());
        EXPECT_TRUE(theApp.MakeDecryptedCopyPath().isEmpty());
        // Asking again yields the same message, so a failed MakeDecryptedCopyPath records the same
        // failure.
        EXPECT_EQ(theApp.TempFolderFailureMessage().toStdString(), failure.toStdString());
        theApp.DeleteTempFolder();
        EXPECT_TRUE(QDir(elsewhere).isEmpty()) << "nothing made through the link";
    }
    EXPECT_EQ(ModeOf(cache), 0777u) << "the user's cache folder keeps its rights";

    // Once the cache folder is private again, the next request succeeds.
    chmod(QFile::encodeName(cache).constData(), 0700);
    EXPECT_FALSE(theApp.MakeDecryptedCopyPath().isEmpty());
    EXPECT_TRUE(theApp.TempFolderFailureMessage().isEmpty()) << "a success forgets the failure";
}

TEST(TempFolder, AFolderOfTheFolderNameThatIsNotAFolderIsNamedInTheFailure)
{
    // A regular file is planted where the folder belongs.
    Touch(TempFolder());
    EXPECT_TRUE(theApp.MakeDecryptedCopyPath().isEmpty());
    EXPECT_EQ(theApp.TempFolderFailureMessage(), Failure(TempFolder(), QStringLiteral("it is not a folder")));
}

TEST(TempFolder, FoldersOfAnotherUserAreNeverUsedNorEmptied)
{
    if (!CanGiveToAnotherUser())
        GTEST_SKIP() << kNeedsAnotherUser;
    const QString runtime = QString::fromLocal8Bit(qgetenv("XDG_RUNTIME_DIR"));

    // Their shared-place folder changes nothing.
    const QString shared = QDir::tempPath() + QStringLiteral("/TavrinSealkitTmp");
    QDir().mkpath(shared);
    ASSERT_TRUE(GiveToAnotherUser(shared));
    // Another user's folder at the shared temporary place does not change where this user's folder
    // is made.
    EXPECT_EQ(QFileInfo(theApp.MakeDecryptedCopyPath()).absolutePath(), TempFolder());
    theApp.DeleteTempFolder();

    // A runtime folder of theirs is passed over.
    const QString theirRuntime = TestFolder(QStringLiteral("their-runtime"));
    ASSERT_TRUE(GiveToAnotherUser(theirRuntime));
    {
        RuntimeFolderSetting setting(theirRuntime.toLocal8Bit());
        // A runtime folder owned by another user is passed over for the cache fallback, with no
        // failure.
        EXPECT_EQ(theApp.GetTempFolderPath(), CacheTempFolder() + QLatin1Char('/'));
        theApp.DeleteTempFolder();
    }

    // The folder itself, or the cache folder, of theirs: refused, named, left as it is.
    QDir().mkpath(TempFolder());
    Touch(TempFolder() + QStringLiteral("/theirs.pdf"));
    ASSERT_TRUE(GiveToAnotherUser(TempFolder()));
    EXPECT_TRUE(theApp.MakeDecryptedCopyPath().isEmpty());
    EXPECT_EQ(theApp.TempFolderFailureMessage(), Failure(TempFolder(), QStringLiteral("it belongs to another user")));
    theApp.DeleteTempFolder();
    // The refused folder is not emptied, so the other user's file survives.
    EXPECT_TRUE(QFileInfo::exists(TempFolder() + QStringLiteral("/theirs.pdf")));

    // The remaining checks run without a runtime folder, so the refusal lands on the cache
    // fallback.
    RuntimeFolderSetting noRuntimeFolder{QByteArray()};
    QDir().mkpath(AccountCacheFolder());
    ASSERT_TRUE(GiveToAnotherUser(AccountCacheFolder()));
    EXPECT_TRUE(theApp.MakeDecryptedCopyPath().isEmpty());
    EXPECT_EQ(theApp.TempFolderFailureMessage(),
              Failure(CacheTempFolder(), AccountCacheFolder() + QStringLiteral(" belongs to another user")));
}

TEST(TempFolder, ACacheFolderThatOnlyTheUsersOwnGroupMayWriteInIsUsed)
{
    if (!CanGiveToAnotherUser())
        GTEST_SKIP() << kNeedsAnotherUser;
    // Where new folders are group-writable (user private groups), the user's own group writing is
    // the user writing; any other group is someone else.
    const group* own = getgrgid(getegid());
    const passwd* user = getpwuid(geteuid());
    // The test runs only when the effective group has the user's name and lists no members.
    if (!own || !user || qstrcmp(own->gr_name, user->pw_name) != 0 || (own->gr_mem && own->gr_mem[0]))
        GTEST_SKIP() << "this user's group is not a private group";
    RuntimeFolderSetting noRuntimeFolder{QByteArray()};
    const QString cache = AccountCacheFolder();
    QDir().mkpath(cache);
    // Mode 0775 lets the owning group write, which is accepted while that group is the user's
    // private group.
    chmod(QFile::encodeName(cache).constData(), 0775);

    EXPECT_EQ(theApp.GetTempFolderPath(), CacheTempFolder() + QLatin1Char('/'));
    // Giving the folder another group id makes the same group write bit mean writing by others, so
    // the folder is then refused.
    ASSERT_EQ(lchown(QFile::encodeName(cache).constData(), geteuid(), 4242), 0);
    EXPECT_TRUE(theApp.GetTempFolderPath().isEmpty());
    EXPECT_EQ(theApp.TempFolderFailureMessage(),
              Failure(CacheTempFolder(), cache + QStringLiteral(" may be written by other users")));
}
