#pragma once

#include <QByteArray>
#include <QString>

#include <unistd.h>

#include <utility>

// A descriptor closed with its owner.
class CHeldDescriptor {
public:
    explicit CHeldDescriptor(int fd = -1) : m_fd(fd) {}
    ~CHeldDescriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    CHeldDescriptor(CHeldDescriptor&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    CHeldDescriptor& operator=(CHeldDescriptor&& other) noexcept
    {
        std::swap(m_fd, other.m_fd);
        return *this;
    }
    int Get() const { return m_fd; }

    // The path leads to this very file or folder (same device and inode), links followed.
    bool IsReachedBy(const QString& path) const;

    // For a held folder, the path into it through /proc ("/proc/self/fd/N/"), for calls that take
    // paths (the engine's): it reaches this very folder wherever the folder's own path leads now.
    // Empty when /proc does not lead to the folder held (same device and inode), as then the path
    // could lead anywhere.
    QString PathThroughProc() const;

    // Where the held file or folder is now: the path that /proc gives for the descriptor, when that
    // path leads to it; raw bytes, as a path that is not UTF-8 would not survive a QString. Empty
    // when that cannot be told.
    QByteArray CurrentPath() const;

private:
    int m_fd;
};

// Tests only: the folder that PathThroughProc takes for /proc/self/fd, to show a /proc that does
// not lead to the folder held.
void SetDescriptorFolderForTests(const QString& folder);
