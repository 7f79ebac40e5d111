#pragma once

#include <QString>

// Folders that only this user can write, for what no other local user may create, hold or read
// first: the temporary working folder with its decrypted copies, and the single-instance lock.
// A shared folder such as /tmp never serves, whatever name is used in it.

// What was found at a folder's place: the folder, and what is wrong with it.
struct FolderCheck {
    QString path;     // empty when not even the place is known
    QString problem;  // said of `path` ("belongs to another user"); empty when the folder is usable

    bool IsUsable() const { return problem.isEmpty(); }
    // "<path> <problem>", or the problem alone when there is no path.
    QString Describe() const;
};

// The home folder of this process's effective user as the user database (getpwuid_r) gives it,
// never $HOME, so every session of the user finds the same one; empty when none is known.
QString UserDatabaseHome();
// Test programs name a home of their own before anything else runs, so they never touch the real
// user's; the program itself never calls this, and nothing from outside the process can move it.
void SetUserDatabaseHomeForTests(const QString& home);

// ".cache" in the user-database home; empty when no home is known.
QString UserCacheFolderPath();
// The user's cache folder, created (0700) when missing; usable when it is a real folder (not a
// link) of ours that nobody else may write in (the user's private group may). Its rights are never
// changed.
FolderCheck MakeUserCacheFolder();

// The session's runtime folder (XDG_RUNTIME_DIR) when it is a real folder of ours closed to
// everyone else; empty otherwise.
QString PrivateRuntimeFolder();

// `path` as a folder for this user alone: created (0700) when missing; usable when it is a real
// folder of ours, whose rights for anyone else are then taken away.
FolderCheck MakeOwnPrivateFolder(const QString& path);
