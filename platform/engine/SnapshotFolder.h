// The folder that takes the copies of large inputs: ".cache" in the home folder that the user
// database gives this user (never $HOME), created (0700) when missing. It serves only when it is a
// real folder of this user's that no other account can write in (the user's own private group
// aside), on a file system that keeps its files on disk, so a copy there costs page cache, not
// memory of its own, and no other account can change it.
#pragma once

#include "EngineInternal.h"

#include <string>
#include <string_view>

namespace brelvo {

// The folder, opened; no descriptor when it does not serve.
FileDescriptor OpenSnapshotFolder();

// Whether files made on the overlay mounted from `device` ("major:minor") would sit in memory: its
// upper layer, where they are written, is on tmpfs or ramfs, directly or through further overlays,
// as `mounts` (the text of /proc/self/mountinfo) tells. An upper layer that `mounts` cannot place
// (a container's root, which is usually on disk) counts as disk.
bool OverlayKeepsFilesInMemory(std::string_view mounts, std::string_view device);

// For tests: a folder to take instead of the user's cache folder, checked the same way.
extern std::string g_snapshotFolderForTests;

}  // namespace brelvo
