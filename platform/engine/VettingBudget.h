// What a vetter may spend on one input. libqpdf's cost grows with a document's objects, not its
// bytes, and an object can take as little as ten bytes of file, packed in a compressed object
// stream; the budget grows with the file so that documents that dense still open, while a small
// crafted file stays far below what would hurt the machine.
#pragma once

#include <chrono>
#include <cstdint>

namespace brelvo {

inline constexpr std::uint64_t kSmallestMemoryBudget = std::uint64_t{192} << 20;

struct VettingBudget {
    std::uint64_t memoryBytes = 0;
    // Processor time, which other work on a busy machine does not use up.
    std::chrono::milliseconds cpuTime{0};
    // How long the library waits for the answer: several times the processor time, so only a vetter
    // that is stuck, not one that waited for a busy machine, runs out of it.
    std::chrono::milliseconds wallTime{0};
};

// For reading: 192 MiB + 160 bytes a byte of file, at most half the memory the process may use
// (UsableMemory.h); 3 s + 2 s a MiB of processor time. A file of 1 MiB gets 352 MiB and 5 s, one of
// 3 MiB 672 MiB and 9 s. The input's own bytes come on top where the vetter holds them in its memory
// (heldBytes), as that is not memory its reading takes: a valid input larger than half that memory
// still opens.
VettingBudget BudgetFor(std::uint64_t fileSize, std::uint64_t heldBytes);

}  // namespace brelvo
