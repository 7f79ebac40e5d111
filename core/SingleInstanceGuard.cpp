/*
 * Guards against a second running instance by taking an exclusive, non-blocking flock on a file in
 * the user's cache folder, kept open in m_hMutex for the guard's lifetime. The constructor does
 * all the work once: it builds the path, opens the folder without following links, opens or
 * creates the file relative to that folder, checks that it is a regular file owned by the
 * effective user with no group or other access, and then locks it. Every failure goes through
 * Refuse, which records an errno value and a reason. A lock held elsewhere records only
 * ERROR_ALREADY_EXISTS, so callers read one of three outcomes: HoldsLock, IsAlreadyRunning, or a
 * non-empty LockFailureMessage.
 */
#include "SingleInstanceGuard.h"

#include "PrivateFolders.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

// Returns an empty text when no cache folder is known, and the constructor then refuses before it
// uses the path.
QString CSingleInstanceGuard::LockFilePath(const char* name)
{
    const QString folder = UserCacheFolderPath();
    if (folder.isEmpty())
        return QString();
    // Both kinds of separator become '-', so the name stays a single entry inside the folder; for
    // example, "a/b\\c" gives "a-b-c.lock".
    QString fileName = QString::fromUtf8(name);
    fileName.replace(QLatin1Char('\\'), QLatin1Char('-')).replace(QLatin1Char('/'), QLatin1Char('-'));
    return folder + QLatin1Char('/') + fileName + QStringLiteral(".lock");
}

CSingleInstanceGuard::CSingleInstanceGuard(const char* name) : m_strLockFilePath(LockFilePath(name))
{
    const FolderCheck folder = MakeUserCacheFolder();
    if (!folder.IsUsable()) {
        Refuse(EACCES, folder.Describe());
        return;
    }
    // The folder is opened once and the file is named relative to that descriptor, so a folder
    // swapped after the check cannot redirect the open.
    const int folderFd =
        ::open(QFile::encodeName(folder.path).constData(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folderFd < 0) {
        Refuse(errno, folder.path + QStringLiteral(" cannot be opened (") + qt_error_string(errno) + QLatin1Char(')'));
        return;
    }
    // O_NONBLOCK: whatever is found at the name, opening it must not wait.
    const QByteArray fileName = QFile::encodeName(m_strLockFilePath.mid(folder.path.size() + 1));
    const int fd =
        ::openat(folderFd, fileName.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    // errno is saved before close(folderFd), which may overwrite it.
    const int openError = errno;
    ::close(folderFd);
    if (fd < 0) {
        // With O_NOFOLLOW, a link at the name fails with ELOOP, and a directory opened read-write
        // fails with EISDIR.
        if (openError == ELOOP)
            Refuse(openError, QStringLiteral("it is a link"));
        else if (openError == EISDIR)
            Refuse(openError, QStringLiteral("it is not a regular file"));
        else
            Refuse(openError, QStringLiteral("it cannot be opened (") + qt_error_string(openError) + QLatin1Char(')'));
        return;
    }
    struct stat info {};
    QString problem;
    if (::fstat(fd, &info) != 0)
        problem = QStringLiteral("it cannot be examined (") + qt_error_string(errno) + QLatin1Char(')');
    else if (!S_ISREG(info.st_mode))
        problem = QStringLiteral("it is not a regular file");
    else if (info.st_uid != ::geteuid())
        problem = QStringLiteral("it belongs to another user");
    // Whoever can open the file can hold the lock: nobody else may.
    else if ((info.st_mode & 077) != 0 && ::fchmod(fd, 0600) != 0)
        problem = QStringLiteral("it is open to other users");
    // Each rejected file is closed before refusing, so only a locked file is ever kept open.
    if (!problem.isEmpty()) {
        ::close(fd);
        Refuse(EACCES, problem);
        return;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int lockError = errno;
        ::close(fd);
        // A lock held by another process leaves m_strProblem empty: that is a normal second start,
        // not a failure message.
        if (lockError == EWOULDBLOCK)
            m_dwLastError = ERROR_ALREADY_EXISTS;
        else
            Refuse(lockError, QStringLiteral("it cannot be locked (") + qt_error_string(lockError) + QLatin1Char(')'));
        return;
    }
    // The descriptor is kept open because closing it releases the lock, which the destructor does.
    m_hMutex = fd;
}

CSingleInstanceGuard::~CSingleInstanceGuard()
{
    if (m_hMutex >= 0) {
        ::close(m_hMutex);
        m_hMutex = -1;
    }
}

void CSingleInstanceGuard::Refuse(int error, const QString& problem)
{
    m_dwLastError = static_cast<unsigned long>(error);
    m_strProblem = problem;
}

// Empty when the lock was taken or is held elsewhere. The place text carries its own trailing
// space, so an empty path still reads "lock file cannot be used".
QString CSingleInstanceGuard::LockFailureMessage() const
{
    if (m_strProblem.isEmpty())
        return QString();
    const QString place = m_strLockFilePath.isEmpty() ? QString() : m_strLockFilePath + QLatin1Char(' ');
    return QStringLiteral("The instance lock file %1cannot be used: %2. Brelvo Sealkit does not start without it.")
        .arg(place, m_strProblem);
}
