#include "HeldDescriptor.h"

#include <QFile>

#include <sys/stat.h>

namespace {

// Set only by test programs, before anything reads it.
QString g_descriptorFolderForTests;

}  // namespace

QString CHeldDescriptor::PathThroughProc() const
{
    if (m_fd < 0)
        return QString();
    const QString descriptors =
        g_descriptorFolderForTests.isEmpty() ? QStringLiteral("/proc/self/fd") : g_descriptorFolderForTests;
    const QString path = descriptors + QLatin1Char('/') + QString::number(m_fd);
    struct stat held {}, throughProc {};
    if (::fstat(m_fd, &held) != 0 || ::stat(QFile::encodeName(path).constData(), &throughProc) != 0 ||
        held.st_dev != throughProc.st_dev || held.st_ino != throughProc.st_ino)
        return QString();
    return path + QLatin1Char('/');
}

void SetDescriptorFolderForTests(const QString& folder)
{
    g_descriptorFolderForTests = folder;
}
