#include "SnapshotFolder.h"

#include "UserDatabase.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>

namespace brelvo {

std::string g_snapshotFolderForTests;

namespace {

std::string CacheFolderPath()
{
    std::string path = userdb::EffectiveUserHome();
    if (path.empty() || path[0] != '/')
        return {};
    if (path.back() != '/')
        path += '/';
    return path + ".cache";
}

bool Serves(int folder)
{
    struct stat info {};
    struct statfs fileSystem {};
    if (fstat(folder, &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != geteuid() ||
        fstatfs(folder, &fileSystem) != 0)
        return false;
    if ((info.st_mode & S_IWOTH) || ((info.st_mode & S_IWGRP) && !userdb::IsOwnPrivateGroup(info.st_gid)))
        return false;
    return fileSystem.f_type != TMPFS_MAGIC && fileSystem.f_type != RAMFS_MAGIC;
}

}  // namespace

FileDescriptor OpenSnapshotFolder()
{
    const std::string path = g_snapshotFolderForTests.empty() ? CacheFolderPath() : g_snapshotFolderForTests;
    if (path.empty())
        return {};
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        return {};
    FileDescriptor folder(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (folder.Get() < 0 || !Serves(folder.Get()))
        return {};
    return folder;
}

}  // namespace brelvo
