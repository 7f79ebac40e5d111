/*
 * Shared test helpers: waits that poll a condition while serving Qt events, readers for the
 * program's run log, and paths under the private root that the test main's environment variables
 * point to. It also has root-only helpers that give files to another user id, move a process into
 * another group, and read a process's dumpability from /proc.
 */
#include "TestUtil.h"

#include "SealkitProjApp.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QThread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

bool WaitUntil(const std::function<bool()>& condition, int timeoutMs)
{
    // The deadline is checked only after the condition fails, so a condition that already holds
    // returns true even with a timeout of 0.
    QDeadlineTimer deadline(timeoutMs);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        // Up to 20 ms of events and then a 2 ms sleep on each pass, so queued signals from worker
        // threads get delivered between checks.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(2);
    }
    return true;
}

bool WaitForWorkers(int timeoutMs)
{
    // Only the busy flag is watched; as the header notes, the thread may still be finishing its
    // last steps.
    return WaitUntil([] { return !theApp.IsWorkerActive(); }, timeoutMs);
}

QByteArray LogBytes()
{
    QFile file(theApp.m_strLogFilePath);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

QStringList LogLines()
{
    const QByteArray bytes = LogBytes();
    // Fewer than two bytes means there is not even a byte-order mark, so there are no lines.
    if (bytes.size() < 2)
        return {};
    // The text after the 2-byte mark is read as UTF-16 in host byte order; a trailing odd byte is
    // dropped, so 11 bytes yield 4 code units.
    const QString text = QString::fromUtf16(reinterpret_cast<const char16_t*>(bytes.constData() + 2),
                                            (bytes.size() - 2) / 2);
    QStringList lines = text.split(QStringLiteral("\r\n"));
    // Drop the header line and the empty line after it; the last element is what follows the last
    // line end (empty when the log ends with one).
    if (lines.size() >= 2)
        lines.erase(lines.begin(), lines.begin() + 2);
    return lines;
}

QString TestFolder(const QString& name)
{
    const QString path = QDir(QString::fromLocal8Bit(qgetenv("SEALKIT_TEST_ROOT"))).filePath(name);
    // mkpath also succeeds when the folder exists, so a name keeps its folder and contents across
    // calls.
    QDir().mkpath(path);
    return path;
}

bool MoveFolderBlockingItsCopysRemoval(const QByteArray& folder, const QByteArray& movedTo, const QByteArray& name)
{
    const QByteArray copy = movedTo + '/' + name;
    // The steps run in order and stop at the first failure, leaving the earlier steps done: the
    // folder is moved, the copy is renamed to aside-name, and a folder is made at its old name.
    if (::rename(folder.constData(), movedTo.constData()) != 0 ||
        ::rename(copy.constData(), (movedTo + "/aside-" + name).constData()) != 0 || ::mkdir(copy.constData(), 0700) != 0)
        return false;
    // O_EXCL makes this fail if a blocker already exists. The file makes the folder non-empty, so
    // removing that name as a file or an empty folder fails.
    const int fd = ::open((copy + "/blocker").constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    // The descriptor is closed only when open succeeded.
    return fd >= 0 && ::close(fd) == 0;
}

QString RuntimeTempFolder()
{
    return QString::fromLocal8Bit(qgetenv("XDG_RUNTIME_DIR")) + QStringLiteral("/TavrinSealkitTmp");
}

QString AccountHome()
{
    return QString::fromLocal8Bit(qgetenv("SEALKIT_TEST_USER_DATABASE_HOME"));
}

QString AccountCacheFolder()
{
    return AccountHome() + QStringLiteral("/.cache");
}

namespace {
// Used as both the user id and the group id of the other owner.
constexpr uid_t kAnotherUser = 4242;
}

bool CanGiveToAnotherUser()
{
    // Only an effective uid of 0 may give a file to another owner.
    return ::geteuid() == 0;
}

bool GiveToAnotherUser(const QString& path)
{
    // lchown changes a symbolic link itself rather than its target.
    return ::lchown(QFile::encodeName(path).constData(), kAnotherUser, kAnotherUser) == 0;
}

std::optional<bool> IsDumpable(qint64 pid)
{
    // Its descriptors' folder is owned by its effective user and group while it is dumpable.
    const QString folder = QStringLiteral("/proc/%1").arg(pid);
    QFile status(folder + QStringLiteral("/status"));
    struct stat entry {};
    // nullopt when the process is gone or its /proc entries cannot be read.
    if (!status.open(QIODevice::ReadOnly) || ::stat(QFile::encodeName(folder + "/fd").constData(), &entry) != 0)
        return std::nullopt;
    uid_t user = 0;
    gid_t group = 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        // simplified() turns the tabs into single spaces, so ids[2] is the effective id.
        const QList<QByteArray> ids = line.simplified().split(' ');  // "Uid: real effective saved fs"
        if (ids.size() >= 3 && ids[0] == "Uid:")
            user = ids[2].toUInt();
        if (ids.size() >= 3 && ids[0] == "Gid:")
            group = ids[2].toUInt();
    }
    // Both ids being 0 (root in root's group, or no Uid/Gid lines found) leaves nothing to compare
    // against.
    if (user == 0 && group == 0)
        return std::nullopt;
    // For example, effective ids 1000/1000 with fd owned by 1000:1000 gives true; fd owned by 0:0
    // gives false.
    return entry.st_uid == user && entry.st_gid == group;
}

StartedInAnotherGroup::StartedInAnotherGroup()
{
    constexpr gid_t kNogroup = 65534;
    // The group changes only for root in group 0; the real, effective and saved ids are all set,
    // so children inherit the new group.
    m_changed = ::geteuid() == 0 && ::getegid() == 0 && ::setresgid(kNogroup, kNogroup, kNogroup) == 0;
}

StartedInAnotherGroup::~StartedInAnotherGroup()
{
    // Restored only when this object changed it.
    if (m_changed)
        ::setresgid(0, 0, 0);
}
