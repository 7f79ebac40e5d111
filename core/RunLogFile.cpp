#include "RunLogFile.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

void WriteAll(int fd, const char* bytes, std::size_t count)
{
    while (count > 0) {
        const ssize_t written = ::write(fd, bytes, count);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return;  // a full disk costs the log, never the action in hand
        }
        bytes += written;
        count -= static_cast<std::size_t>(written);
    }
}

}  // namespace

CRunLogFile::~CRunLogFile()
{
    Close();
}

bool CRunLogFile::Open(const QString& path)
{
    std::lock_guard lock(m_mutex);
    if (m_fd >= 0)
        return false;
    // The file's own folder is opened without following a link, so a link planted in its place
    // cannot send the log elsewhere; the folders above it are taken as the system resolves them.
    const QFileInfo place(path);
    const int folderFd = ::open(QFile::encodeName(place.path()).constData(),
                                O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folderFd < 0)
        return false;
    const int fd = ::openat(folderFd, QFile::encodeName(place.fileName()).constData(),
                            O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    ::close(folderFd);
    if (fd < 0)
        return false;
    // Empty the file only once we hold it: never truncate a log that another instance writes.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::ftruncate(fd, 0) != 0) {
        ::close(fd);
        return false;
    }
    m_fd = fd;
    return true;
}

bool CRunLogFile::IsOpen() const
{
    std::lock_guard lock(m_mutex);
    return m_fd >= 0;
}

void CRunLogFile::Close()
{
    std::lock_guard lock(m_mutex);
    if (m_fd >= 0) {
        ::close(m_fd);  // also drops the lock
        m_fd = -1;
    }
}

void CRunLogFile::Write(const QString& text)
{
    QByteArray bytes;
    bytes.reserve(text.size() * 2);
    for (const QChar ch : text) {
        const char16_t unit = ch.unicode();
        bytes.append(static_cast<char>(unit & 0xFF));
        bytes.append(static_cast<char>(unit >> 8));
    }
    WriteBytes(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

void CRunLogFile::WriteBytes(const char* bytes, std::size_t count)
{
    std::lock_guard lock(m_mutex);
    if (m_fd >= 0)
        WriteAll(m_fd, bytes, count);
}

void CRunLogFile::WriteLineEnd()
{
    Write(QStringLiteral("\r\n"));
}
