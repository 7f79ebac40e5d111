// The folder that takes the copies of large inputs: ".cache" in the home folder that the user
// database gives this user (never $HOME), created (0700) when missing. It serves only when it is a
// real folder of this user's that no other account can write in (the user's own private group
// aside), on a file system that keeps its files on disk, so a copy there costs page cache, not
// memory of its own, and no other account can change it.
#pragma once

#include "EngineInternal.h"

#include <functional>
#include <string>
#include <string_view>

namespace brelvo {

// The folder, opened; no descriptor when it does not serve.
FileDescriptor OpenSnapshotFolder();

// Whether files made on the overlay mounted from `device` ("major:minor") would sit in memory: its
// upper layer, where they are written, is on tmpfs or ramfs, directly or through further overlays,
// as `mounts` (the text of /proc/self/mountinfo) tells. An upper layer is placed where `resolve`
// says its path leads (through symbolic links), or as named where it cannot be resolved (empty).
// One that `mounts` cannot place (a container's root, which is usually on disk) counts as disk; a
// relative one, named from a working folder no longer known, cannot be told and counts as memory.
bool OverlayKeepsFilesInMemory(std::string_view mounts, std::string_view device,
                               const std::function<std::string(const std::string&)>& resolve);

// For tests: a folder to take instead of the user's cache folder, checked the same way.
extern std::string g_snapshotFolderForTests;

}  // namespace brelvo
