#include "UsableMemory.h"

#include "SystemFiles.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <limits>
#include <cerrno>
#include <cstdlib>

namespace brelvo {

std::uint64_t g_usableMemoryForTests = 0;

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kReadingKept = std::chrono::seconds(1);
constexpr Clock::rep kNeverRead = std::numeric_limits<Clock::rep>::min();

std::atomic<std::uint64_t> g_lastReading{0};
std::atomic<Clock::rep> g_lastReadAt{kNeverRead};

std::uint64_t PhysicalMemoryBytes()
{
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGESIZE);
    return pages > 0 && pageSize > 0 ? static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize) : 0;
}

// A limit file's bytes; none for "max" (v2's word for no limit) or a file that is not there, as at a
// v2 cgroup whose parent does not hand it the memory controller.
std::uint64_t LimitIn(const std::string& path)
{
    const std::string text = ReadSmallFile(path);
    if (text.empty() || text[0] < '0' || text[0] > '9')
        return kNoMemoryLimit;
    errno = 0;
    const unsigned long long bytes = std::strtoull(text.c_str(), nullptr, 10);
    return errno == 0 ? bytes : kNoMemoryLimit;
}

// The tightest limit of the cgroup at `relative` below the mount point and of every cgroup above it
// there; a parent's limit binds its children too.
std::uint64_t TightestUpFrom(const std::string& mountPoint, std::string relative, const char* limitFile)
{
    std::uint64_t tightest = kNoMemoryLimit;
    for (;;) {
        tightest = std::min(tightest, LimitIn(mountPoint + relative + "/" + limitFile));
        if (relative.empty())
            return tightest;
        relative.erase(relative.rfind('/'));
    }
}

}  // namespace

std::uint64_t CgroupMemoryLimit(std::string_view membership, std::string_view mounts, const std::string& root)
{
    const std::vector<MountInfoLine> mounted = ParseMountInfo(mounts);
    std::uint64_t tightest = kNoMemoryLimit;
    while (!membership.empty()) {
        // hierarchy-id:controllers:path, the path itself free to hold colons
        const std::string_view line = NextPart(membership, '\n');
        const std::size_t first = line.find(':');
        const std::size_t second = first == std::string_view::npos ? first : line.find(':', first + 1);
        if (second == std::string_view::npos)
            continue;
        const std::string_view controllers = line.substr(first + 1, second - first - 1);
        const std::string_view path = line.substr(second + 1);
        const bool unified = line.substr(0, first) == "0" && controllers.empty();
        if (!unified && !OptionIn(controllers, "memory"))
            continue;
        for (const MountInfoLine& mount : mounted) {
            const bool serves = unified ? mount.type == "cgroup2"
                                        : mount.type == "cgroup" && OptionIn(mount.superOptions, "memory");
            if (!serves || !IsWithin(path, mount.root))
                continue;
            std::string relative(mount.root == "/" ? path : path.substr(mount.root.size()));
            while (!relative.empty() && relative.back() == '/')
                relative.pop_back();
            tightest = std::min(tightest, TightestUpFrom(root + mount.mountPoint, relative,
                                                         unified ? "memory.max" : "memory.limit_in_bytes"));
            break;
        }
    }
    return tightest;
}

std::uint64_t ReadUsableMemoryNow()
{
    if (g_usableMemoryForTests)
        return g_usableMemoryForTests;
    const std::uint64_t physical = PhysicalMemoryBytes();
    const std::uint64_t limit =
        CgroupMemoryLimit(ReadSmallFile("/proc/self/cgroup"), ReadSmallFile("/proc/self/mountinfo"), "");
    const std::uint64_t usable = physical == 0 ? (limit == kNoMemoryLimit ? 0 : limit) : std::min(physical, limit);
    g_lastReading.store(usable, std::memory_order_relaxed);
    g_lastReadAt.store(Clock::now().time_since_epoch().count(), std::memory_order_release);
    return usable;
}

std::uint64_t UsableMemoryBytes()
{
    if (g_usableMemoryForTests)
        return g_usableMemoryForTests;
    const Clock::rep readAt = g_lastReadAt.load(std::memory_order_acquire);
    if (readAt != kNeverRead && Clock::now() - Clock::time_point(Clock::duration(readAt)) < kReadingKept)
        return g_lastReading.load(std::memory_order_relaxed);
    return ReadUsableMemoryNow();
}

}  // namespace brelvo
