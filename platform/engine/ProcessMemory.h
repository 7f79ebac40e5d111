// What the process's memory amounts to now, as /proc/self/statm gives it.
#pragma once

#include <cstdint>

namespace brelvo {

// Bytes of address space the process has mapped; 0 when it cannot be read.
std::uint64_t AddressSpaceBytes();
// Bytes of it in memory; 0 when it cannot be read.
std::uint64_t ResidentBytes();

// Gives the heap that freed documents leave behind back to the system, once the process has grown
// enough since the last time to make it worth the while.
void ReturnFreedMemory();

}  // namespace brelvo
