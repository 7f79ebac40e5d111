#include "ProcessMemory.h"

#include <malloc.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace brelvo {
namespace {

// A document's objects are many small blocks freed all over the heap, which the allocator keeps for
// the process: an idle program would stay as large as its largest document made it. Trimming makes
// the allocations that follow fault their pages in anew, so it waits until this much has gathered.
constexpr std::uint64_t kWorthReturning = std::uint64_t{32} << 20;
constexpr std::chrono::milliseconds kLooksApart{100};

// The statm field at index (0: size, 1: resident), in bytes.
std::uint64_t StatmBytes(int index)
{
    char text[128] = {};
    FILE* statm = std::fopen("/proc/self/statm", "re");
    if (!statm)
        return 0;
    const std::size_t length = std::fread(text, 1, sizeof(text) - 1, statm);
    std::fclose(statm);
    text[length] = '\0';
    char* field = text;
    for (int skipped = 0; skipped < index; ++skipped)
        std::strtoull(field, &field, 10);
    const long pageSize = sysconf(_SC_PAGESIZE);
    return std::strtoull(field, nullptr, 10) * static_cast<std::uint64_t>(pageSize > 0 ? pageSize : 4096);
}

}  // namespace

std::uint64_t AddressSpaceBytes() { return StatmBytes(0); }

std::uint64_t ResidentBytes() { return StatmBytes(1); }

void ReturnFreedMemory()
{
    // Even telling how much is resident costs system calls: not at the end of every small document,
    // of which many end in a moment, and none that could leave much behind.
    using Clock = std::chrono::steady_clock;
    static std::atomic<Clock::rep> lastLooked{0};
    const Clock::rep now = Clock::now().time_since_epoch().count();
    if (now - lastLooked.load() < std::chrono::duration_cast<Clock::duration>(kLooksApart).count())
        return;
    lastLooked = now;
    static std::atomic<std::uint64_t> residentAfterReturning{0};
    if (ResidentBytes() < residentAfterReturning.load() + kWorthReturning)
        return;
    malloc_trim(0);
    residentAfterReturning = ResidentBytes();
}

}  // namespace brelvo
