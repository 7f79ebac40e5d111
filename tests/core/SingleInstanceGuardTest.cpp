/*
 * Tests CSingleInstanceGuard, which takes a lock file in the account's cache folder so that a
 * second start by the same user is detected. A guard either holds the lock, reports that another
 * instance is running, or refuses with a message naming the lock file and the reason. HoldsLock,
 * IsAlreadyRunning and LockFailureMessage tell these three outcomes apart. ExpectEachRefused
 * clears the cache folder, plants an unusable object, and confirms the guard leaves that object as
 * it found it. Environment changes go through Setting, so each row's variables are put back
 * afterwards.
 */
#include "PdfFixtures.h"
#include "ProductInfo.h"
#include "SingleInstanceGuard.h"
#include "TestUtil.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include <sys/stat.h>
#include <unistd.h>

namespace {

QString LockFile()
{
    return AccountCacheFolder() + QStringLiteral("/Global-{BRELVOSealkitv3}.lock");
}

mode_t ModeOf(const QString& path)
{
    struct stat info {};
    lstat(QFile::encodeName(path).constData(), &info);
    // lstat describes a link itself rather than its target. The mask keeps the permission, setuid,
    // setgid and sticky bits, so 0600 means read and write for the owner only. If lstat fails, the
    // zeroed struct yields 0.
    return info.st_mode & 07777;
}

void Touch(const QString& path)
{
    QFile file(path);
    // Opening write-only creates the file, or empties an existing one.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
}

QString Refusal(const QString& why)
{
    // Builds the exact refusal text the guard must produce for a given reason, with the lock
    // file's full path inside it.
    return QStringLiteral("The instance lock file ") + LockFile() + QStringLiteral(" cannot be used: ") + why +
           QStringLiteral(". Brelvo Sealkit does not start without it.");
}

// Sets or clears an environment variable for the life of the object.
class Setting {
public:
    // The old value is read before changing anything, so the destructor has something to put back.
    Setting(const char* name, std::optional<QByteArray> value) : m_name(name), m_saved(qgetenv(name))
    {
        if (value)
            qputenv(name, *value);
        else
            qunsetenv(name);
    }
    ~Setting() { qputenv(m_name, m_saved); }
    Setting(const Setting&) = delete;
    Setting& operator=(const Setting&) = delete;

private:
    const char* m_name;
    QByteArray m_saved;
};

// Each case has a trace name, a plant action that builds the unusable object, and the reason
// expected inside the refusal message.
struct PlantedCase {
    const char* name;
    std::function<void()> plant;
    QString why;
};

// Each planted thing refuses the start with its reason and is left where it was.
void ExpectEachRefused(const std::vector<PlantedCase>& rows)
{
    for (const PlantedCase& row : rows) {
        SCOPED_TRACE(row.name);
        const QFileInfo cache(AccountCacheFolder());
        // A real cache folder is removed with its contents. A link or file is removed by name
        // only, so a link's target is never emptied.
        if (cache.isDir() && !cache.isSymLink())
            QDir(cache.filePath()).removeRecursively();
        else
            QFile::remove(cache.filePath());
        row.plant();
        const QFileInfo before(LockFile());

        CSingleInstanceGuard guard(SINGLE_INSTANCE_MUTEX_NAME);
        EXPECT_FALSE(guard.HoldsLock());
        // A refusal is distinct from another instance running, so neither flag may be set.
        EXPECT_FALSE(guard.IsAlreadyRunning());
        EXPECT_EQ(guard.LockFailureMessage().toStdString(), Refusal(row.why).toStdString());
        const QFileInfo after(LockFile());
        // Comparing the snapshots taken before and after shows the guard neither replaced a link
        // nor removed a folder at the lock's name.
        EXPECT_EQ(after.isSymLink(), before.isSymLink());
        EXPECT_EQ(after.isDir(), before.isDir());
    }
}

}  // namespace

TEST(SingleInstanceGuard, TheLockIsAPrivateFileInTheUsersCacheFolder)
{
    EXPECT_EQ(CSingleInstanceGuard::LockFilePath(SINGLE_INSTANCE_MUTEX_NAME), LockFile());
    CSingleInstanceGuard guard(SINGLE_INSTANCE_MUTEX_NAME);
    EXPECT_TRUE(guard.HoldsLock());
    EXPECT_TRUE(guard.LockFailureMessage().isEmpty());
    EXPECT_TRUE(QFileInfo(LockFile()).isFile());
    // The lock file is private to the user, and any cache folder the guard creates is private too.
    EXPECT_EQ(ModeOf(LockFile()), 0600u);
    EXPECT_EQ(ModeOf(AccountCacheFolder()), 0700u) << "the cache folder is created private";
}

TEST(SingleInstanceGuard, TwoStartsOfTheUserMeetWhateverTheirSessionsSet)
{
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    const QByteArray other = TestFolder(QStringLiteral("other")).toLocal8Bit();
    const struct {
        const char* name;
        std::optional<QByteArray> firstRuntime, secondRuntime, secondHome, secondTemp;
    } rows[] = {
        {"the second without a runtime folder", runtime, std::nullopt, std::nullopt, std::nullopt},
        {"the first without a runtime folder", std::nullopt, runtime, std::nullopt, std::nullopt},
        {"the second's runtime folder missing", runtime, other + "/missing", std::nullopt, std::nullopt},
        {"another runtime folder, home and temporary folder", runtime, other, other, other},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The optional lets the first guard outlive the scope whose setting is undone, so the
        // second start sees only its own environment.
        std::optional<CSingleInstanceGuard> first;
        {
            Setting setting("XDG_RUNTIME_DIR", row.firstRuntime);
            first.emplace(SINGLE_INSTANCE_MUTEX_NAME);
        }
        ASSERT_TRUE(first->HoldsLock());
        Setting runtimeSetting("XDG_RUNTIME_DIR", row.secondRuntime);
        // HOME and TMPDIR keep their current values unless a row sets them, so each row differs
        // only in the variables it names.
        Setting homeSetting("HOME", row.secondHome ? row.secondHome : qgetenv("HOME"));
        Setting tempSetting("TMPDIR", row.secondTemp ? row.secondTemp : qgetenv("TMPDIR"));
        CSingleInstanceGuard second(SINGLE_INSTANCE_MUTEX_NAME);
        // The second start must find the first whatever its runtime, home or temporary folder, so
        // the test passes only if the lock's place ignores these variables.
        EXPECT_TRUE(second.IsAlreadyRunning());
        EXPECT_FALSE(second.HoldsLock());
    }
}

TEST(SingleInstanceGuard, ALockThatCannotBeUsedRefusesTheStart)
{
    const QString elsewhere = TestFolder(QStringLiteral("elsewhere"));
    const QString target = elsewhere + QStringLiteral("/target");
    Touch(target);
    const auto cacheFolder = [] { QDir().mkpath(AccountCacheFolder()); };
    const QString cache = AccountCacheFolder();
    ExpectEachRefused({
        {"a link at the lock's name",
         [&] {
             cacheFolder();
             QFile::link(target, LockFile());
         },
         QStringLiteral("it is a link")},
        {"a link to nothing at the lock's name",
         [&] {
             cacheFolder();
             QFile::link(elsewhere + QStringLiteral("/missing"), LockFile());
         },
         QStringLiteral("it is a link")},
        {"a folder at the lock's name",
         [&] { QDir().mkpath(LockFile()); },
         QStringLiteral("it is not a regular file")},
        {"a pipe at the lock's name",
         [&] {
             cacheFolder();
             // A named pipe is not a regular file and must be refused rather than opened.
             mkfifo(QFile::encodeName(LockFile()).constData(), 0600);
         },
         QStringLiteral("it is not a regular file")},
        {"a cache folder that is a link", [&] { QFile::link(elsewhere, cache); }, cache + QStringLiteral(" is a link")},
        {"a cache folder that is a file", [&] { Touch(cache); }, cache + QStringLiteral(" is not a folder")},
        {"a cache folder others may write in",
         [&] {
             cacheFolder();
             // Mode 0777 lets any user write in the cache folder, so a lock placed there is
             // refused.
             chmod(QFile::encodeName(cache).constData(), 0777);
         },
         cache + QStringLiteral(" may be written by other users")},
    });
    // After every row the outside folder still holds only the empty target, so nothing was created
    // or written through any link.
    EXPECT_EQ(PdfFixtures::FolderEntries(elsewhere), QStringList{QStringLiteral("target")});
    EXPECT_EQ(QFileInfo(target).size(), 0);
}

TEST(SingleInstanceGuard, ALockOfAnotherUserRefusesTheStart)
{
    if (!CanGiveToAnotherUser())
        GTEST_SKIP() << kNeedsAnotherUser;
    const QString cache = AccountCacheFolder();
    ExpectEachRefused({
        {"their private file at the lock's name",
         [&] {
             QDir().mkpath(cache);
             Touch(LockFile());
             // The file is created by this user and then handed to another user, so only ownership
             // differs from a usable lock.
             GiveToAnotherUser(LockFile());
         },
         QStringLiteral("it belongs to another user")},
        {"their cache folder",
         [&] {
             QDir().mkpath(cache);
             GiveToAnotherUser(cache);
         },
         cache + QStringLiteral(" belongs to another user")},
    });
}

TEST(SingleInstanceGuard, ALockFileOfOursOpenToOthersIsClosed)
{
    QDir().mkpath(AccountCacheFolder());
    Touch(LockFile());
    // A lock file the user owns but left open to all is accepted, and its mode is narrowed to 0600
    // instead of being refused.
    chmod(QFile::encodeName(LockFile()).constData(), 0666);
    CSingleInstanceGuard guard(SINGLE_INSTANCE_MUTEX_NAME);
    EXPECT_TRUE(guard.HoldsLock());
    EXPECT_EQ(ModeOf(LockFile()), 0600u);
}
