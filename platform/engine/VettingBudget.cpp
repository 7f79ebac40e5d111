#include "VettingBudget.h"

#include <algorithm>
#include <climits>

namespace brelvo {
namespace {

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
constexpr std::uint64_t kMemoryPerByte = 160;
constexpr std::uint64_t kBaseMilliseconds = 3000;
constexpr std::uint64_t kMillisecondsPerMiB = 2000;
constexpr std::uint64_t kWallTimesCpu = 5;
#if defined(__SANITIZE_ADDRESS__)
// Sanitized code runs several times slower than the code the budget is set for.
constexpr std::uint64_t kSlowdown = 4;
#else
constexpr std::uint64_t kSlowdown = 1;
#endif

}  // namespace

VettingBudget BudgetFor(std::uint64_t fileSize, std::uint64_t heldBytes)
{
    VettingBudget budget;
    const std::uint64_t scaled = fileSize > (UINT64_MAX - kSmallestMemoryBudget) / kMemoryPerByte
                                     ? UINT64_MAX
                                     : kSmallestMemoryBudget + kMemoryPerByte * fileSize;
    const std::uint64_t held = std::min(heldBytes, UINT64_MAX - scaled);
    budget.memoryBytes = scaled + held;
    budget.leastMemoryBytes = kLeastMemoryForReading + held;
    // Capped where no real document gets near, so the sums below cannot overflow.
    constexpr std::uint64_t kLongest = std::uint64_t{INT_MAX} * 1000 / kWallTimesCpu / kSlowdown;
    const std::uint64_t cpu = std::min<std::uint64_t>(
        kBaseMilliseconds + fileSize / kMiB * kMillisecondsPerMiB + fileSize % kMiB * kMillisecondsPerMiB / kMiB,
        kLongest);
    budget.cpuTime = std::chrono::milliseconds(static_cast<std::chrono::milliseconds::rep>(cpu * kSlowdown));
    budget.wallTime = budget.cpuTime * kWallTimesCpu;
    return budget;
}

}  // namespace brelvo
