// What a vetter may spend on one input. libqpdf's cost grows with a document's objects, not its
// bytes, and an object can take as little as ten bytes of file, packed in a compressed object
// stream; the budget grows with the file so that documents that dense still open, while a small
// crafted file stays far below what would hurt the machine.
#pragma once

#include <chrono>
#include <cstdint>

namespace brelvo {

inline constexpr std::uint64_t kSmallestMemoryBudget = std::uint64_t{192} << 20;
// Where less memory than its budget is free for a vetting, it may be cut to what is, down to this
// for its reading: less reads too little of any document to be worth starting.
inline constexpr std::uint64_t kLeastMemoryForReading = std::uint64_t{64} << 20;

struct VettingBudget {
    std::uint64_t memoryBytes = 0;
    std::uint64_t leastMemoryBytes = 0;  // what memoryBytes may be cut to, where memory is short
    // Less memory than the budget for the input's size was free for it: a vetter that runs out of it
    // says the input needs more memory than there is, not that the input is damaged.
    bool memoryCut = false;
    // Processor time, which other work on a busy machine does not use up.
    std::chrono::milliseconds cpuTime{0};
    // How long the library waits for the answer: several times the processor time, so only a vetter
    // that is stuck, not one that waited for a busy machine, runs out of it.
    std::chrono::milliseconds wallTime{0};
};

// For reading: 192 MiB + 160 bytes a byte of file; 3 s + 2 s a MiB of processor time. A file of 1 MiB
// gets 352 MiB and 5 s, one of 3 MiB 672 MiB and 9 s. The input's own bytes come on top where the
// vetter holds them in its memory (heldBytes), as that is not memory its reading takes.
VettingBudget BudgetFor(std::uint64_t fileSize, std::uint64_t heldBytes);

}  // namespace brelvo
