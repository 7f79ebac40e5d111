// What the process's memory amounts to now, as /proc/self/statm gives it.
#pragma once

#include <cstdint>
#include <ctime>
#include <sys/types.h>

namespace brelvo {

// Opens /proc/self/statm for good and reads it there from now on, for a process that may open no
// file later (a confined vetter). Not for a process that forks: a child would read its parent's.
void KeepMemoryFileOpen();

// Bytes of address space the process has mapped; 0 when it cannot be read.
std::uint64_t AddressSpaceBytes();
// Bytes of it in memory; 0 when it cannot be read.
std::uint64_t ResidentBytes();
// The same of another process of the user's, a child; 0 when it cannot be read.
std::uint64_t ResidentBytesOf(pid_t process);

// The processor time a release spends freeing what its instance held, taken only where
// ReturnFreedMemory needs it: in a process that runs no other thread.
class FreeingTime {
public:
    FreeingTime() noexcept;
    // True when freeing took a millisecond or more, enough to have freed megabytes, or was not measured.
    bool FreedMuch() const noexcept;

private:
    bool m_measured = false;
    timespec m_start{};
};

// Gives the heap that freed documents leave behind back to the system, once enough of it has gathered
// since the last time to make it worth the while. Looks at most ten times a second: a call that comes
// sooner is looked at by a thread of its own once that time is up. In a process that runs no other
// thread, where a first one would slow every later allocation, that thread is started only for a
// release that freed much; a quicker one is left to the next look.
void ReturnFreedMemory(const FreeingTime& freeing) noexcept;

}  // namespace brelvo
