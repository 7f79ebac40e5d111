/*
 * Reads the effective user's passwd entry and a group entry through the reentrant getpwuid_r and
 * getgrgid_r. LookUp starts with a 16384-byte buffer and doubles it on each ERANGE, going 16384,
 * 32768, 65536 until the entry fits. It succeeds only when the call returns 0 and sets found; a
 * null found means no such entry. The entry's strings point into the buffer, which is why each
 * caller keeps its buffers alive while it reads them.
 */
#include "UserDatabase.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace userdb {
namespace {

// Runs a reentrant look-up with a buffer that grows until it fits.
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

bool LookUpEffectiveUser(passwd& user, std::vector<char>& buffer)
{
    return LookUp(user, buffer,
                  [](passwd* e, char* b, std::size_t n, passwd** f) { return getpwuid_r(geteuid(), e, b, n, f); });
}

}  // namespace

std::string EffectiveUserHome()
{
    passwd user{};
    std::vector<char> buffer;
    // pw_dir is checked for null before it is copied; an empty string means no home is known.
    return LookUpEffectiveUser(user, buffer) && user.pw_dir ? std::string(user.pw_dir) : std::string();
}

bool IsOwnPrivateGroup(gid_t gid)
{
    passwd user{};
    std::vector<char> userBuffer;
    group entry{};
    std::vector<char> groupBuffer;
    // Short-circuits: the group is looked up only if the user was found, and the names are
    // compared only if both were found.
    if (!LookUpEffectiveUser(user, userBuffer) ||
        !LookUp(entry, groupBuffer, [gid](group* e, char* b, std::size_t n, group** f) {
            return getgrgid_r(gid, e, b, n, f);
        }) ||
        std::strcmp(user.pw_name, entry.gr_name) != 0)
        return false;
    // gr_mem is null-terminated. Any member other than the user fails, while an empty member list
    // passes.
    for (char** member = entry.gr_mem; member && *member; ++member) {
        if (std::strcmp(*member, user.pw_name) != 0)
            return false;
    }
    return true;
}

}  // namespace userdb
