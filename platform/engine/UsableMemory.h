// How much memory this process may really use: the machine's physical memory, or less where the
// memory cgroup of the process, or one above it, is limited, as containers and systemd slices
// routinely are. Every bound the library derives from memory is derived from this, so a limit is
// met with a refusal rather than the kernel's OOM killer.
#pragma once

#include <cstdint>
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

// The tightest memory limit (cgroup v1 memory.limit_in_bytes, v2 memory.max) of the cgroups that
// `membership` (as /proc/self/cgroup reads) puts the process in, and of their parents, found where
// the cgroup file systems that `mounts` (as /proc/self/mountinfo reads) list are mounted; every
// path is read below `root` ("" for the system's own). kNoMemoryLimit where none is set or found.
std::uint64_t CgroupMemoryLimit(std::string_view membership, std::string_view mounts, const std::string& root);

// For tests: taken instead of what the system says, when not 0.
extern std::uint64_t g_usableMemoryForTests;

}  // namespace brelvo
