#include "PrivateFolders.h"

#include "UserDatabase.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Set only by test programs, before anything reads it.
QString g_homeForTests;

enum class Others {
    MayNotWrite,  // a folder of the user's that others may read (the cache folder)
    MayNotEnter,  // a folder of ours alone
};

QString WithError(const char* what)
{
    return QString::fromLatin1(what) + QStringLiteral(" (") + qt_error_string(errno) + QLatin1Char(')');
}

// What is wrong with the folder at `path`, empty when nothing. The folder is examined through a
// descriptor opened without following a link, so what is checked is what is there.
QString FolderProblem(const QString& path, bool create, Others others, bool closeLooseRights)
{
    const QByteArray name = QFile::encodeName(path);
    if (create && ::mkdir(name.constData(), 0700) != 0 && errno != EEXIST)
        return WithError("cannot be created");
    const int fd = ::open(name.constData(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (errno != ELOOP && errno != ENOTDIR)
            return WithError("cannot be opened");
        struct stat entry {};
        const bool isLink = ::lstat(name.constData(), &entry) == 0 && S_ISLNK(entry.st_mode);
        return isLink ? QStringLiteral("is a link") : QStringLiteral("is not a folder");
    }
    QString problem;
    struct stat info {};
    const mode_t forbidden = others == Others::MayNotWrite ? 022 : 077;
    if (::fstat(fd, &info) != 0) {
        problem = WithError("cannot be examined");
    } else if (info.st_uid != ::geteuid()) {
        problem = QStringLiteral("belongs to another user");
    } else if ((info.st_mode & forbidden) != 0 &&
               !(others == Others::MayNotWrite && (info.st_mode & 002) == 0 && userdb::IsOwnPrivateGroup(info.st_gid))) {
        // A descriptor opened for its path alone cannot change rights; the folder itself can.
        const int folder = closeLooseRights ? ::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
        if (folder < 0 || ::fchmod(folder, info.st_mode & 0700) != 0)
            problem = others == Others::MayNotWrite ? QStringLiteral("may be written by other users")
                                                    : QStringLiteral("is open to other users");
        if (folder >= 0)
            ::close(folder);
    }
    ::close(fd);
    return problem;
}

}  // namespace

QString FolderCheck::Describe() const
{
    return path.isEmpty() ? problem : path + QLatin1Char(' ') + problem;
}

void SetUserDatabaseHomeForTests(const QString& home)
{
    g_homeForTests = home;
}

QString UserDatabaseHome()
{
    QByteArray home = QFile::encodeName(g_homeForTests);
    if (home.isEmpty())
        home = QByteArray::fromStdString(userdb::EffectiveUserHome());
    if (!home.startsWith('/'))
        return QString();
    return QDir::cleanPath(QFile::decodeName(home));
}

QString UserCacheFolderPath()
{
    const QString home = UserDatabaseHome();
    if (home.isEmpty())
        return QString();
    return home == QStringLiteral("/") ? QStringLiteral("/.cache") : home + QStringLiteral("/.cache");
}

FolderCheck MakeUserCacheFolder()
{
    FolderCheck check{UserCacheFolderPath(), QString()};
    if (check.path.isEmpty())
        check.problem = QStringLiteral("no home folder is known for this user");
    else
        check.problem = FolderProblem(check.path, true, Others::MayNotWrite, false);
    return check;
}

QString PrivateRuntimeFolder()
{
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    if (!runtime.startsWith('/'))
        return QString();
    const QString path = QDir::cleanPath(QFile::decodeName(runtime));
    return FolderProblem(path, false, Others::MayNotEnter, false).isEmpty() ? path : QString();
}

FolderCheck MakeOwnPrivateFolder(const QString& path)
{
    return {path, FolderProblem(path, true, Others::MayNotEnter, true)};
}
