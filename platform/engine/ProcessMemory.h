// What the process's memory amounts to now, as /proc/self/statm gives it, and the machine's.
#pragma once

#include <cstdint>

namespace brelvo {

// The machine's physical memory in bytes; 0 when it cannot be told.
std::uint64_t MachineMemoryBytes();

// Bytes of address space the process has mapped; 0 when it cannot be read.
std::uint64_t AddressSpaceBytes();
// Bytes of it in memory; 0 when it cannot be read.
std::uint64_t ResidentBytes();

// Gives the heap that freed documents leave behind back to the system, once enough of it has gathered
// since the last time to make it worth the while. Looks at most ten times a second: a call that comes
// sooner is looked at on a thread of its own once that time is up, never forgotten.
void ReturnFreedMemory() noexcept;

}  // namespace brelvo
