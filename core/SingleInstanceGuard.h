#pragma once

#include <QString>

// Marks a running instance of the program: an exclusive lock on a file named after the instance
// lock's name, in the user's runtime folder. The system drops the lock when the process ends, so
// a crashed instance never blocks the next start.
class CSingleInstanceGuard {
public:
    // The error recorded when the lock is already held by another process.
    static constexpr unsigned long ERROR_ALREADY_EXISTS = 183;

    explicit CSingleInstanceGuard(const char* name);
    ~CSingleInstanceGuard();
    CSingleInstanceGuard(const CSingleInstanceGuard&) = delete;
    CSingleInstanceGuard& operator=(const CSingleInstanceGuard&) = delete;

    bool IsAlreadyRunning() const { return m_dwLastError == ERROR_ALREADY_EXISTS; }
    // The lock file that a guard of this name uses.
    static QString LockFilePath(const char* name);

    unsigned long m_dwLastError = 0;
    int m_hMutex = -1;  // the locked file; -1 when none
};
