// The folder that takes the copies of large inputs: ".cache" in the home folder that the user
// database gives this user (never $HOME), created (0700) when missing. It serves only when it is a
// real folder of this user's that no other account can write in (the user's own private group
// aside) on a file system kept on disk, so a copy there costs page cache, not memory of its own,
// and no other account can change it.
#pragma once

#include "EngineInternal.h"

#include <string>

namespace brelvo {

// The folder, opened; no descriptor when it does not serve.
FileDescriptor OpenSnapshotFolder();

// For tests: a folder to take instead of the user's cache folder, checked the same way.
extern std::string g_snapshotFolderForTests;

}  // namespace brelvo
