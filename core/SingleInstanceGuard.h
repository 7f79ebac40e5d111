#pragma once

#include <QString>

// Marks a running instance of the program: an exclusive lock on a file named after the instance
// lock's name, in the user's cache folder of the home that the user database names. That place
// depends on the user alone, so every start of the user meets the same lock whatever its session
// sets, and no other user can create or hold it. The system drops the lock when the process ends,
// so a crashed instance never blocks the next start. A lock that cannot be used refuses the start.
class CSingleInstanceGuard {
public:
    // The error recorded when the lock is already held by another process.
    static constexpr unsigned long ERROR_ALREADY_EXISTS = 183;

    explicit CSingleInstanceGuard(const char* name);
    ~CSingleInstanceGuard();
    CSingleInstanceGuard(const CSingleInstanceGuard&) = delete;
    CSingleInstanceGuard& operator=(const CSingleInstanceGuard&) = delete;

    bool IsAlreadyRunning() const { return m_dwLastError == ERROR_ALREADY_EXISTS; }
    // True when this instance holds the lock and may run.
    bool HoldsLock() const { return m_hMutex >= 0; }
    // When the lock could not be used (neither held nor held by another instance): the text that
    // refuses the start, naming the lock file and what is wrong. Empty otherwise.
    QString LockFailureMessage() const;
    // The lock file that a guard of this name uses; empty when the user has no known home.
    static QString LockFilePath(const char* name);

    unsigned long m_dwLastError = 0;
    int m_hMutex = -1;  // the locked file; -1 when none

private:
    void Refuse(int error, const QString& problem);

    QString m_strLockFilePath;
    QString m_strProblem;
};
