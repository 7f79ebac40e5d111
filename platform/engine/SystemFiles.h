// The small text files the kernel keeps about a process (/proc/self/mountinfo, /proc/self/cgroup, a
// cgroup's limits), read and taken apart.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brelvo {

// The part of text up to the first separator, which text then moves past; the whole text where there is
// none. Lines (\n), a line's fields (' ') and lists of options (',') are taken apart with it.
std::string_view NextPart(std::string_view& text, char separator);

// Whether the comma-separated options hold `name`, bare or as name=value; the value, "" for a bare
// option, still escaped.
std::optional<std::string_view> OptionIn(std::string_view options, std::string_view name);

// The whole of a small file; empty when it cannot be read.
std::string ReadSmallFile(const std::string& path);

// One line of /proc/self/mountinfo, its escapes (\040 for a space, ...) undone.
struct MountInfoLine {
    std::string device;  // "major:minor"
    std::string root;    // the path, within its file system, that is mounted
    std::string mountPoint;
    std::string type;
    std::string superOptions;  // still escaped: an option's value may hold an escaped comma
};

// The lines of a mountinfo text in its order, the mount made last last; lines that do not parse are
// left out.
std::vector<MountInfoLine> ParseMountInfo(std::string_view mounts);

// Undoes the kernel's octal escapes (\040, \011, \012, \134, ...).
std::string Unescaped(std::string_view text);

// Whether path is folder or lies below it, compared by whole names.
bool IsWithin(std::string_view path, std::string_view folder);

}  // namespace brelvo
