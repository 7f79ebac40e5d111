#pragma once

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

private:
    int m_fd;
};
