// The temporary working folder: decrypted copies of encrypted inputs live here until the next start
// or the end of the program. The folder is private to the user; anything else found at its place
// (a link, a file, a folder of another user) is neither used nor deleted through.
#include "SealkitProjApp.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString kTempFolderName = QStringLiteral("TavrinSealkitTmp");

QString WithTrailingSlash(QString path)
{
    if (!path.endsWith(QLatin1Char('/')))
        path += QLatin1Char('/');
    return path;
}

// True when `path` is a real folder owned by this user and closed to everyone else; a folder of
// ours with looser rights is closed first.
bool IsPrivateFolder(const QByteArray& path)
{
    struct stat info {};
    if (::lstat(path.constData(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid())
        return false;
    if ((info.st_mode & 077) != 0 && ::chmod(path.constData(), 0700) != 0)
        return false;
    return true;
}

// Deletes everything inside the open folder `dirFd`, recursively. Entries are examined without
// following links, and every step names its entry relative to its own folder, so nothing outside
// the tree is ever reached. Failures are passed over.
void DeleteContentsAt(int dirFd)
{
    const int listFd = ::dup(dirFd);
    if (listFd < 0)
        return;
    DIR* dir = ::fdopendir(listFd);
    if (!dir) {
        ::close(listFd);
        return;
    }
    while (const dirent* entry = ::readdir(dir)) {
        const char* name = entry->d_name;
        if (qstrcmp(name, ".") == 0 || qstrcmp(name, "..") == 0)
            continue;
        struct stat info {};
        if (::fstatat(dirFd, name, &info, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (S_ISDIR(info.st_mode)) {
            const int childFd = ::openat(dirFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (childFd >= 0) {
                DeleteContentsAt(childFd);
                ::close(childFd);
            }
            ::unlinkat(dirFd, name, AT_REMOVEDIR);
        } else {
            ::unlinkat(dirFd, name, 0);
        }
    }
    ::closedir(dir);
}

}  // namespace

QString CSealkitProjApp::GetTempFolderPath()
{
    m_bOwnsTempFolder = true;
    const QString folder = QDir::tempPath() + QLatin1Char('/') + kTempFolderName;
    const QByteArray encoded = QFile::encodeName(folder);
    ::mkdir(encoded.constData(), 0700);  // usually exists already
    if (!IsPrivateFolder(encoded))
        return QString();
    return WithTrailingSlash(folder);
}

void CSealkitProjApp::DeleteTempFolder()
{
    const QString folder = GetTempFolderPath();
    if (folder.isEmpty())
        return;
    DeleteFolderContents(folder);
    ::rmdir(QFile::encodeName(folder).constData());
}

void CSealkitProjApp::DeleteFolderContents(const QString& folderPath)
{
    // A final separator would make the system follow a link in the last place.
    QString folder = folderPath;
    while (folder.size() > 1 && folder.endsWith(QLatin1Char('/')))
        folder.chop(1);
    const int dirFd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dirFd < 0)
        return;
    DeleteContentsAt(dirFd);
    ::close(dirFd);
}

QString CSealkitProjApp::MakeDecryptedCopyPath()
{
    const QString folder = GetTempFolderPath();
    if (folder.isEmpty())
        return QString();
    // The name is taken by creating the file exclusively, private to the user; the engine then
    // writes the copy in its place and keeps its rights.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QString path = folder + QStringLiteral("Tmp") +
                             QString::number(QRandomGenerator::global()->generate(), 16).toUpper() +
                             QStringLiteral(".pdf");
        const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                              0600);
        if (fd >= 0) {
            ::close(fd);
            return path;
        }
        if (errno != EEXIST)
            break;
    }
    return QString();
}
