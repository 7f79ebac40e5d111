// How much memory this process may really use: the machine's physical memory, or less where the
// memory cgroup of the process, or one above it, is limited, as containers and systemd slices
// routinely are. Every bound the library derives from memory is derived from this, so a limit is
// met with a refusal rather than the kernel's OOM killer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace brelvo {

inline constexpr std::uint64_t kNoMemoryLimit = UINT64_MAX;

// The smaller of physical memory and the tightest cgroup limit; 0 when neither can be told. A reading
// at most a second old: reading the cgroup files for each small input would cost a long list dearly.
std::uint64_t UsableMemoryBytes();

// The same, read now and kept for the readings that follow: for each input beyond the smallest, whose
// bounds must follow a limit lowered since (a cgroup's limit may change at any time).
std::uint64_t ReadUsableMemoryNow();

struct MemoryReading {
    std::uint64_t usable = 0;  // as UsableMemoryBytes
    // Where a memory cgroup's limit binds and what its cgroups use can be read: how much of `usable`
    // is in use, by this process and every other one in them, the page cache that the kernel can
    // take back (what of it is clean) aside.
    std::optional<std::uint64_t> inUse;
};

// Read now; the usable memory is kept for the readings that follow, as ReadUsableMemoryNow keeps it.
MemoryReading ReadMemoryNow();

struct CgroupMemory {
    std::uint64_t limit = kNoMemoryLimit;
    // The least memory left below any of those limits: the limit less what its cgroup uses, the page
    // cache the kernel can take back aside. None where a limited cgroup's use cannot be read.
    std::optional<std::uint64_t> left;
};

// The tightest memory limit (cgroup v1 memory.limit_in_bytes, v2 memory.max) of the cgroups that
// `membership` (as /proc/self/cgroup reads) puts the process in, and of their parents, found where
// the cgroup file systems that `mounts` (as /proc/self/mountinfo reads) list are mounted, and what is
// left below them (v1 memory.usage_in_bytes, v2 memory.current, less the clean page cache that
// memory.stat tells: active and inactive file pages but the dirty and those under writeback); every
// path is read below `root` ("" for the system's own). The limit is kNoMemoryLimit where none is set
// or found.
CgroupMemory ReadCgroupMemory(std::string_view membership, std::string_view mounts, const std::string& root);

// For tests: taken instead of what the system says, when not 0: the memory the process may use, and
// with it what a memory cgroup tells is in use.
extern std::uint64_t g_usableMemoryForTests;
extern std::uint64_t g_memoryInUseForTests;

}  // namespace brelvo
