#include "HeldDescriptor.h"

#include <QFile>

#include <sys/stat.h>

namespace {

// Set only by test programs, before anything reads it.
QString g_descriptorFolderForTests;

}  // namespace

bool CHeldDescriptor::IsReachedBy(const QString& path) const
{
    struct stat held {}, atPath {};
    return m_fd >= 0 && ::fstat(m_fd, &held) == 0 && ::stat(QFile::encodeName(path).constData(), &atPath) == 0 &&
           held.st_dev == atPath.st_dev && held.st_ino == atPath.st_ino;
}

QString CHeldDescriptor::PathThroughProc() const
{
    const QString descriptors =
        g_descriptorFolderForTests.isEmpty() ? QStringLiteral("/proc/self/fd") : g_descriptorFolderForTests;
    const QString path = descriptors + QLatin1Char('/') + QString::number(m_fd);
    return IsReachedBy(path) ? path + QLatin1Char('/') : QString();
}

void SetDescriptorFolderForTests(const QString& folder)
{
    g_descriptorFolderForTests = folder;
}
