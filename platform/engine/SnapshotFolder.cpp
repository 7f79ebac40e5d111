#include "SnapshotFolder.h"

#include "SystemFiles.h"
#include "UserDatabase.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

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

bool IsMemoryFileSystem(std::string_view type) { return type == "tmpfs" || type == "ramfs"; }

// The overlay's upper layer as it was given at mount; empty for an overlay that has none (read-only).
std::string UpperLayerOf(std::string_view superOptions)
{
    const std::optional<std::string_view> upper = OptionIn(superOptions, "upperdir");
    return upper ? Unescaped(*upper) : std::string();
}

// The path with its symbolic links, "." and ".." followed; empty where it does not exist from here.
std::string Resolved(const std::string& path)
{
    char* const resolved = realpath(path.c_str(), nullptr);
    if (!resolved)
        return {};
    std::string result(resolved);
    free(resolved);
    return result;
}

bool FilesWouldSitInMemory(const struct statfs& fileSystem, const struct stat& folder)
{
    if (fileSystem.f_type == TMPFS_MAGIC || fileSystem.f_type == RAMFS_MAGIC)
        return true;
    if (fileSystem.f_type != OVERLAYFS_SUPER_MAGIC)
        return false;
    const std::string device = std::to_string(major(folder.st_dev)) + ":" + std::to_string(minor(folder.st_dev));
    return OverlayKeepsFilesInMemory(ReadSmallFile("/proc/self/mountinfo"), device, Resolved);
}

bool IsPrivateFolderOnDisk(int folder)
{
    struct stat info {};
    struct statfs fileSystem {};
    if (fstat(folder, &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != geteuid() ||
        fstatfs(folder, &fileSystem) != 0)
        return false;
    if ((info.st_mode & S_IWOTH) || ((info.st_mode & S_IWGRP) && !userdb::IsOwnPrivateGroup(info.st_gid)))
        return false;
    return !FilesWouldSitInMemory(fileSystem, info);
}

}  // namespace

bool OverlayKeepsFilesInMemory(std::string_view mounts, std::string_view device,
                               const std::function<std::string(const std::string&)>& resolve)
{
    const std::vector<MountInfoLine> mounted = ParseMountInfo(mounts);
    std::string overlayDevice(device);
    // Overlays may be stacked, each one's upper layer on the next; a loop in the text ends here too.
    for (std::size_t depth = 0; depth < mounted.size(); ++depth) {
        const MountInfoLine* overlay = nullptr;
        for (const MountInfoLine& mount : mounted)
            if (mount.device == overlayDevice && mount.type == "overlay")
                overlay = &mount;
        const std::string named = overlay ? UpperLayerOf(overlay->superOptions) : std::string();
        if (named.empty())
            return false;
        if (named[0] != '/')
            return true;  // named from the working folder of whoever mounted it, which is not known here
        // The kernel followed the links in the path when the overlay was mounted; a path that does
        // not exist from here, as a container's root names its upper layer, is placed as named.
        const std::string resolved = resolve(named);
        const std::string& upper = resolved.empty() ? named : resolved;
        // The mount that holds the upper layer: the deepest mount point above it, the last one made
        // there where several were.
        const MountInfoLine* holder = nullptr;
        for (const MountInfoLine& mount : mounted)
            if (IsWithin(upper, mount.mountPoint) && (!holder || mount.mountPoint.size() >= holder->mountPoint.size()))
                holder = &mount;
        if (!holder || holder->device == overlay->device)
            return false;  // the path leads back into the overlay: its upper layer is not seen from here
        if (IsMemoryFileSystem(holder->type))
            return true;
        if (holder->type != "overlay")
            return false;
        overlayDevice = holder->device;
    }
    return false;
}

FileDescriptor OpenSnapshotFolder()
{
    const std::string path = g_snapshotFolderForTests.empty() ? CacheFolderPath() : g_snapshotFolderForTests;
    if (path.empty())
        return {};
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        return {};
    FileDescriptor folder(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (folder.Get() < 0 || !IsPrivateFolderOnDisk(folder.Get()))
        return {};
    return folder;
}

}  // namespace brelvo
