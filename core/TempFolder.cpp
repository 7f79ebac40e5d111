// The temporary working folder: decrypted copies of encrypted inputs live here until the next start
// or the end of the program. The folder is this user's alone, in a place no other user can write
// (the session's private runtime folder, else the user's cache folder); anything else found at its
// place (a link, a file, a folder of another user) is neither used nor deleted through.
#include "SealkitProjApp.h"

#include "PrivateFolders.h"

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

QString TempFolderFailure(const QString& folder, const QString& why)
{
    const QString place = folder.isEmpty() ? QString() : folder + QLatin1Char(' ');
    return QStringLiteral("The temporary working folder %1cannot be used: %2.").arg(place, why);
}

// The folder and whether it can be used, creating it (and the cache folder) when missing.
FolderCheck MakeTempFolder()
{
    QString base = PrivateRuntimeFolder();
    if (base.isEmpty()) {
        const FolderCheck cache = MakeUserCacheFolder();
        if (!cache.IsUsable()) {
            const QString folder = cache.path.isEmpty() ? QString() : cache.path + QLatin1Char('/') + kTempFolderName;
            return {folder, cache.Describe()};
        }
        base = cache.path;
    }
    const FolderCheck own = MakeOwnPrivateFolder(base + QLatin1Char('/') + kTempFolderName);
    return {own.path, own.IsUsable() ? QString() : QStringLiteral("it ") + own.problem};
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
    const FolderCheck folder = MakeTempFolder();
    std::lock_guard lock(m_tempFolderMutex);
    if (!folder.IsUsable()) {
        m_strTempFolderFailure = TempFolderFailure(folder.path, folder.problem);
        return QString();
    }
    m_strTempFolderFailure.clear();
    return WithTrailingSlash(folder.path);
}

QString CSealkitProjApp::TempFolderFailureMessage() const
{
    std::lock_guard lock(m_tempFolderMutex);
    return m_strTempFolderFailure;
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
    // The engine writes the copy as a new file, so the name must stay free; a file created and
    // removed again shows that it is free and that the folder takes files. Nobody else can take
    // the name meanwhile: the folder is ours alone.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QString path = folder + QStringLiteral("Tmp") +
                             QString::number(QRandomGenerator::global()->generate(), 16).toUpper() +
                             QStringLiteral(".pdf");
        const QByteArray encoded = QFile::encodeName(path);
        const int fd = ::open(encoded.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ::close(fd);
            ::unlink(encoded.constData());
            return path;
        }
        if (errno != EEXIST) {
            const QString why = QStringLiteral("no file can be created in it (%1)").arg(qt_error_string(errno));
            std::lock_guard lock(m_tempFolderMutex);
            m_strTempFolderFailure = TempFolderFailure(folder.chopped(1), why);
            return QString();
        }
    }
    std::lock_guard lock(m_tempFolderMutex);
    m_strTempFolderFailure = TempFolderFailure(folder.chopped(1), QStringLiteral("no free file name was found in it"));
    return QString();
}
