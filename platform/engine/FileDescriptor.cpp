/*
 * Gives the /proc path of a descriptor and closes an owned descriptor when its FileDescriptor is
 * reassigned or destroyed.
 */
#include "EngineInternal.h"

#include <unistd.h>
#include <utility>

namespace brelvo {

std::string ProcPath(int descriptor) { return "/proc/self/fd/" + std::to_string(descriptor); }

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept
{
    // Self-assignment is skipped, since it would close the descriptor being kept.
    if (this != &other) {
        if (m_descriptor >= 0)
            close(m_descriptor);
        m_descriptor = std::exchange(other.m_descriptor, -1);
    }
    return *this;
}

FileDescriptor::~FileDescriptor()
{
    if (m_descriptor >= 0)
        close(m_descriptor);
}

}  // namespace brelvo
