#include "SnapshotFolder.h"

#include <fcntl.h>
#include <grp.h>
#include <linux/magic.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace brelvo {

std::string g_snapshotFolderForTests;

namespace {

// Runs a reentrant user or group database look-up with a buffer that grows until it fits.
template <typename Entry, typename Lookup>
bool LookUp(Entry& entry, std::vector<char>& buffer, Lookup lookup)
{
    buffer.resize(16384);
    Entry* found = nullptr;
    int result = 0;
    while ((result = lookup(&entry, buffer.data(), buffer.size(), &found)) == ERANGE)
        buffer.resize(buffer.size() * 2);
    return result == 0 && found;
}

std::string CacheFolderPath()
{
    passwd user{};
    std::vector<char> buffer;
    if (!LookUp(user, buffer, [](passwd* e, char* b, std::size_t n, passwd** f) {
            return getpwuid_r(geteuid(), e, b, n, f);
        }) ||
        !user.pw_dir || user.pw_dir[0] != '/')
        return {};
    std::string path = user.pw_dir;
    if (path.back() != '/')
        path += '/';
    return path + ".cache";
}

// The user's private group (named as the user, listing no other member): where the usual umask
// leaves new folders group-writable, that group writing is still only the user writing.
bool IsOwnPrivateGroup(gid_t gid)
{
    passwd user{};
    std::vector<char> userBuffer;
    group entry{};
    std::vector<char> groupBuffer;
    if (!LookUp(user, userBuffer, [](passwd* e, char* b, std::size_t n, passwd** f) {
            return getpwuid_r(geteuid(), e, b, n, f);
        }) ||
        !LookUp(entry, groupBuffer, [gid](group* e, char* b, std::size_t n, group** f) {
            return getgrgid_r(gid, e, b, n, f);
        }) ||
        std::strcmp(user.pw_name, entry.gr_name) != 0)
        return false;
    for (char** member = entry.gr_mem; member && *member; ++member) {
        if (std::strcmp(*member, user.pw_name) != 0)
            return false;
    }
    return true;
}

bool Serves(int folder)
{
    struct stat info {};
    struct statfs fileSystem {};
    if (fstat(folder, &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != geteuid() ||
        fstatfs(folder, &fileSystem) != 0)
        return false;
    if ((info.st_mode & S_IWOTH) || ((info.st_mode & S_IWGRP) && !IsOwnPrivateGroup(info.st_gid)))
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
