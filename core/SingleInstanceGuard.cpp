#include "SingleInstanceGuard.h"

#include <QFile>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

QString CSingleInstanceGuard::LockFilePath(const char* name)
{
    QString fileName = QString::fromUtf8(name);
    fileName.replace(QLatin1Char('\\'), QLatin1Char('-')).replace(QLatin1Char('/'), QLatin1Char('-'));
    const char* runtimeDir = std::getenv("XDG_RUNTIME_DIR");
    if (runtimeDir && *runtimeDir)
        return QFile::decodeName(runtimeDir) + QLatin1Char('/') + fileName + QStringLiteral(".lock");
    // A folder shared by all users: the user's id keeps one user from locking out another.
    const char* tempDir = std::getenv("TMPDIR");
    const QString folder = QFile::decodeName(tempDir && *tempDir ? tempDir : "/tmp");
    return folder + QLatin1Char('/') + fileName + QLatin1Char('-') + QString::number(getuid()) +
           QStringLiteral(".lock");
}

CSingleInstanceGuard::CSingleInstanceGuard(const char* name)
{
    const QByteArray path = QFile::encodeName(LockFilePath(name));
    const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        m_dwLastError = static_cast<unsigned long>(errno);
        return;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        m_dwLastError = errno == EWOULDBLOCK ? ERROR_ALREADY_EXISTS : static_cast<unsigned long>(errno);
        ::close(fd);
        return;
    }
    m_hMutex = fd;
}

CSingleInstanceGuard::~CSingleInstanceGuard()
{
    if (m_hMutex >= 0) {
        ::close(m_hMutex);
        m_hMutex = -1;
    }
}
