#include "HeldDescriptor.h"

#include <QFile>

#include <climits>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Set only by test programs, before anything reads it.
QString g_descriptorFolderForTests;

// The entry for a descriptor in /proc/self/fd (or in the folder tests take for it).
QString EntryInProc(int fd)
{
    const QString descriptors =
        g_descriptorFolderForTests.isEmpty() ? QStringLiteral("/proc/self/fd") : g_descriptorFolderForTests;
    return descriptors + QLatin1Char('/') + QString::number(fd);
}

// The path leads to the file or folder open as fd (same device and inode), links followed.
bool Reaches(const QByteArray& path, int fd)
{
    struct stat held {}, atPath {};
    return fd >= 0 && ::fstat(fd, &held) == 0 && ::stat(path.constData(), &atPath) == 0 &&
           held.st_dev == atPath.st_dev && held.st_ino == atPath.st_ino;
}

}  // namespace

bool CHeldDescriptor::IsReachedBy(const QString& path) const
{
    return Reaches(QFile::encodeName(path), m_fd);
}

QString CHeldDescriptor::PathThroughProc() const
{
    const QString path = EntryInProc(m_fd);
    return IsReachedBy(path) ? path + QLatin1Char('/') : QString();
}

QByteArray CHeldDescriptor::CurrentPath() const
{
    if (m_fd < 0)
        return {};
    // A full buffer may hold a path cut short.
    char target[PATH_MAX + 1];
    const ssize_t length = ::readlink(QFile::encodeName(EntryInProc(m_fd)).constData(), target, sizeof target);
    if (length <= 0 || length == static_cast<ssize_t>(sizeof target) || target[0] != '/')
        return {};
    QByteArray path(target, length);
    // What /proc names may be out of date, or seen from another root.
    return Reaches(path, m_fd) ? path : QByteArray();
}

void SetDescriptorFolderForTests(const QString& folder)
{
    g_descriptorFolderForTests = folder;
}
