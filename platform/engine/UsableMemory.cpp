#include "UsableMemory.h"

#include "SystemFiles.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <limits>
#include <map>
#include <cerrno>
#include <cstdlib>

namespace brelvo {

std::uint64_t g_usableMemoryForTests = 0;
std::uint64_t g_memoryInUseForTests = 0;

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

// A limit or usage file's bytes; none for "max" (v2's word for no limit) or a file that is not there,
// as at a v2 cgroup whose parent does not hand it the memory controller.
std::optional<std::uint64_t> BytesIn(const std::string& path)
{
    const std::string text = ReadSmallFile(path);
    if (text.empty() || text[0] < '0' || text[0] > '9')
        return std::nullopt;
    errno = 0;
    const unsigned long long bytes = std::strtoull(text.c_str(), nullptr, 10);
    return errno == 0 ? std::optional<std::uint64_t>(bytes) : std::nullopt;
}

// The fields of a memory.stat text, in bytes.
std::map<std::string, std::uint64_t, std::less<>> StatFields(const std::string& text)
{
    std::map<std::string, std::uint64_t, std::less<>> fields;
    std::string_view lines(text);
    while (!lines.empty()) {
        std::string_view line = NextPart(lines, '\n');
        const std::string_view name = NextPart(line, ' ');
        const std::string value(line);
        errno = 0;
        char* end = nullptr;
        const unsigned long long bytes = std::strtoull(value.c_str(), &end, 10);
        if (errno == 0 && end != value.c_str())
            fields.emplace(name, bytes);
    }
    return fields;
}

struct CgroupFiles {
    const char* limit;
    const char* usage;
    // In memory.stat: the page cache, and the part of it the kernel cannot drop before it is written.
    const char* activeFile;
    const char* inactiveFile;
    const char* dirty;
    const char* writeback;
};
constexpr CgroupFiles kV1Files{"memory.limit_in_bytes", "memory.usage_in_bytes", "total_active_file",
                               "total_inactive_file", "total_dirty", "total_writeback"};
constexpr CgroupFiles kV2Files{"memory.max", "memory.current", "active_file", "inactive_file", "file_dirty",
                               "file_writeback"};

// The page cache that the kernel can take back: what of it is clean.
std::uint64_t Reclaimable(const std::string& statFile, const CgroupFiles& files)
{
    const auto fields = StatFields(ReadSmallFile(statFile));
    auto field = [&fields](const char* name) {
        const auto found = fields.find(std::string_view(name));
        return found == fields.end() ? std::uint64_t{0} : found->second;
    };
    const std::uint64_t cache = field(files.activeFile) + field(files.inactiveFile);
    const std::uint64_t unwritten = field(files.dirty) + field(files.writeback);
    return cache - std::min(cache, unwritten);
}

// The cgroup at `relative` below the mount point and every cgroup above it there, a parent's limit
// binding its children too: their tightest limit and the least left below any of them. False where a
// limited cgroup's use cannot be read.
bool ReadUpFrom(const std::string& mountPoint, std::string relative, const CgroupFiles& files, std::uint64_t& limit,
                std::uint64_t& left)
{
    bool readable = true;
    for (;;) {
        const std::string folder = mountPoint + relative + "/";
        if (const std::optional<std::uint64_t> own = BytesIn(folder + files.limit); own && *own < kNoMemoryLimit) {
            limit = std::min(limit, *own);
            const std::optional<std::uint64_t> usage = BytesIn(folder + files.usage);
            const std::uint64_t reclaimable = Reclaimable(folder + "memory.stat", files);
            readable = readable && usage;
            const std::uint64_t used = usage ? *usage - std::min(*usage, reclaimable) : 0;
            left = std::min(left, *own - std::min(*own, used));
        }
        if (relative.empty())
            return readable;
        relative.erase(relative.rfind('/'));
    }
}

}  // namespace

CgroupMemory ReadCgroupMemory(std::string_view membership, std::string_view mounts, const std::string& root)
{
    const std::vector<MountInfoLine> mounted = ParseMountInfo(mounts);
    CgroupMemory memory;
    std::uint64_t left = UINT64_MAX;
    bool readable = true;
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
            readable = ReadUpFrom(root + mount.mountPoint, relative, unified ? kV2Files : kV1Files, memory.limit, left) &&
                       readable;
            break;
        }
    }
    if (readable && memory.limit != kNoMemoryLimit)
        memory.left = left;
    return memory;
}

MemoryReading ReadMemoryNow()
{
    if (g_usableMemoryForTests)
        return {g_usableMemoryForTests,
                g_memoryInUseForTests ? std::optional<std::uint64_t>(g_memoryInUseForTests) : std::nullopt};
    const std::uint64_t physical = PhysicalMemoryBytes();
    const CgroupMemory cgroup =
        ReadCgroupMemory(ReadSmallFile("/proc/self/cgroup"), ReadSmallFile("/proc/self/mountinfo"), "");
    MemoryReading reading;
    reading.usable = physical == 0 ? (cgroup.limit == kNoMemoryLimit ? 0 : cgroup.limit) : std::min(physical, cgroup.limit);
    // Where physical memory binds, the cgroups' use says nothing of what is left of it.
    if (cgroup.left && (physical == 0 || cgroup.limit < physical))
        reading.inUse = reading.usable - std::min(reading.usable, *cgroup.left);
    g_lastReading.store(reading.usable, std::memory_order_relaxed);
    g_lastReadAt.store(Clock::now().time_since_epoch().count(), std::memory_order_release);
    return reading;
}

std::uint64_t ReadUsableMemoryNow() { return ReadMemoryNow().usable; }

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
