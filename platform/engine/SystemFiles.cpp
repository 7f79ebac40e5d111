/*
 * Takes kernel text apart with NextPart, on which the other helpers build: mountinfo text is cut
 * into lines and fields, its paths unescaped and the fields after the lone '-' kept. Options are
 * found in comma lists, and paths are compared by whole names.
 */
#include "SystemFiles.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace brelvo {
namespace {

std::string_view NextField(std::string_view& line) { return NextPart(line, ' '); }

bool IsOctalDigit(char c) { return c >= '0' && c <= '7'; }

}  // namespace

std::string_view NextPart(std::string_view& text, char separator)
{
    const std::size_t end = text.find(separator);
    const std::string_view part = text.substr(0, end);
    // With no separator left the text becomes empty, which ends callers' loops; a trailing
    // separator empties it too, so "a," yields one part, not a second empty one.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    return part;
}

std::optional<std::string_view> OptionIn(std::string_view options, std::string_view name)
{
    while (!options.empty()) {
        const std::string_view option = NextPart(options, ',');  // a comma in a value comes escaped
        // A prefix alone does not match: for name "upper", "upperdir=/x" has neither its end nor
        // '=' after five characters and is passed over.
        if (option.substr(0, name.size()) != name)
            continue;
        if (option.size() == name.size())
            return std::string_view();
        if (option[name.size()] == '=')
            return option.substr(name.size() + 1);
    }
    return std::nullopt;
}

std::string ReadSmallFile(const std::string& path)
{
    // O_NONBLOCK keeps an open of a FIFO from waiting for a writer; O_NOCTTY keeps a terminal from
    // becoming the controlling one.
    const int file = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (file < 0)
        return {};
    std::string text;
    char buffer[4096];
    for (;;) {
        // The file is read until read returns 0; an interrupted read is retried, and any other
        // error ends with what was gathered.
        const ssize_t got = read(file, buffer, sizeof(buffer));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        text.append(buffer, static_cast<std::size_t>(got));
    }
    close(file);
    return text;
}

std::string Unescaped(std::string_view text)
{
    std::string plain;
    plain.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Only a backslash with three octal digits after it is an escape: "\040" becomes a space
        // (4 × 8 = 32); any other backslash is kept.
        if (text[i] == '\\' && i + 3 < text.size() && IsOctalDigit(text[i + 1]) && IsOctalDigit(text[i + 2]) &&
            IsOctalDigit(text[i + 3])) {
            plain += static_cast<char>((text[i + 1] - '0') * 64 + (text[i + 2] - '0') * 8 + (text[i + 3] - '0'));
            i += 3;
        } else {
            plain += text[i];
        }
    }
    return plain;
}

std::vector<MountInfoLine> ParseMountInfo(std::string_view mounts)
{
    std::vector<MountInfoLine> lines;
    while (!mounts.empty()) {
        std::string_view line = NextPart(mounts, '\n');

        // id parent major:minor root mount-point options [optional fields...] - type source super-options
        MountInfoLine parsed;
        NextField(line);
        NextField(line);
        parsed.device = NextField(line);
        parsed.root = Unescaped(NextField(line));
        parsed.mountPoint = Unescaped(NextField(line));
        NextField(line);
        std::string_view field;
        // The optional fields vary in number, so they are skipped up to the lone '-'; a line
        // without one is dropped.
        do
            field = NextField(line);
        while (!field.empty() && field != "-");
        if (field != "-")
            continue;
        parsed.type = NextField(line);
        NextField(line);
        parsed.superOptions = NextField(line);
        if (parsed.device.empty() || parsed.mountPoint.empty() || parsed.mountPoint[0] != '/' || parsed.type.empty())
            continue;
        lines.push_back(std::move(parsed));
    }
    return lines;
}

bool IsWithin(std::string_view path, std::string_view folder)
{
    // Trailing slashes of the folder are dropped, "/" kept, so "/mnt/" contains "/mnt/a", while
    // "/mnt" does not contain "/mntx".
    while (folder.size() > 1 && folder.back() == '/')
        folder.remove_suffix(1);
    if (folder == "/")
        return !path.empty() && path[0] == '/';
    return path.substr(0, folder.size()) == folder && (path.size() == folder.size() || path[folder.size()] == '/');
}

}  // namespace brelvo
