// The user and group database (getpwuid_r, getgrgid_r): where the user's private folders are, and
// which group writing is still only the user writing. Never $HOME: every session of the user, and
// nothing from outside the process, finds the same answers.
#pragma once

#include <string>
#include <sys/types.h>

namespace userdb {

// The home folder of the process's effective user; empty when none is known.
std::string EffectiveUserHome();

// The group is the effective user's private group: named as the user, listing no other member.
// Where the usual umask leaves new folders group-writable, that group writing is the user writing.
bool IsOwnPrivateGroup(gid_t gid);

}  // namespace userdb
