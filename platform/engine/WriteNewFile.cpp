#include "EngineInternal.h"

#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFSystemError.hh>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace brelvo {
namespace {

std::string RandomSuffix()
{
    thread_local std::mt19937_64 generator{std::random_device{}()};
    static constexpr char alphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::uniform_int_distribution<std::size_t> pick(0, sizeof(alphabet) - 2);
    std::string suffix(10, 'x');
    for (char& c : suffix)
        c = alphabet[pick(generator)];
    return suffix;
}

// ".<name>.<random>.part", the name cut to 100 bytes.
std::string HiddenTemporaryName(const std::string& base)
{
    std::string name(1, '.');
    name.append(base, 0, 100);
    name.append(1, '.');
    name.append(RandomSuffix());
    name.append(".part");
    return name;
}

// The output's folder, opened once: every later step names the output relative to it, so a folder
// renamed or replaced by a link meanwhile cannot send the output anywhere else.
int OpenFolder(const std::string& folder)
{
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        throw EngineError{kCannotWrite};
    return fd;
}

// Anything at the name, a link or a folder included, takes it: nothing is ever replaced or followed.
bool IsTaken(int folderFd, const std::string& name)
{
    struct stat info {};
    if (fstatat(folderFd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0)
        return true;
    if (errno != ENOENT)
        throw EngineError{kCannotWrite};
    return false;
}

// An unnamed file in the folder, or -1 where the filesystem has none or it could not be linked later.
int OpenUnnamed(int folderFd)
{
    const int fd = openat(folderFd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, kPrivateFileMode);
    if (fd < 0) {
        if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)
            return -1;
        throw EngineError{kCannotWrite};
    }
    // It is linked through /proc later (AT_EMPTY_PATH would need privileges); without /proc, a
    // named file it is.
    struct stat direct {}, throughProc {};
    if (fstat(fd, &direct) != 0 || stat(ProcPath(fd).c_str(), &throughProc) != 0 ||
        direct.st_dev != throughProc.st_dev || direct.st_ino != throughProc.st_ino) {
        close(fd);
        return -1;
    }
    return fd;
}

// The output while it is written. Where the filesystem allows, it has no name until it is whole, so
// even a kill leaves nothing behind; elsewhere it is a hidden file beside the output, removed on any
// failure we live through.
class PendingOutput {
public:
    PendingOutput(int folderFd, const std::string& base, TemporaryKind kind) : m_folderFd(folderFd)
    {
        int fd = kind == TemporaryKind::Unnamed ? OpenUnnamed(folderFd) : -1;
        if (fd >= 0) {
            // A second descriptor keeps the file linkable once the stream is closed.
            m_unnamed = fcntl(fd, F_DUPFD_CLOEXEC, 0);
            if (m_unnamed < 0) {
                close(fd);
                throw EngineError{kCannotWrite};
            }
        } else {
            for (int attempt = 0; attempt < 64 && fd < 0; ++attempt) {
                m_name = HiddenTemporaryName(base);
                fd = openat(folderFd, m_name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                            kPrivateFileMode);
                if (fd < 0) {
                    const int error = errno;
                    m_name.clear();
                    if (error != EEXIST)
                        throw EngineError{kCannotWrite};
                }
            }
            if (fd < 0)
                throw EngineError{kCannotWrite};
        }
        // Private while it is written, whatever the umask: a hidden file has a name meanwhile.
        if (fchmod(fd, kPrivateFileMode) != 0 || !(m_file = fdopen(fd, "wb"))) {
            close(fd);
            Discard();
            throw EngineError{kCannotWrite};
        }
    }
    ~PendingOutput() { Discard(); }
    PendingOutput(const PendingOutput&) = delete;
    PendingOutput& operator=(const PendingOutput&) = delete;

    FILE* File() const { return m_file; }
    // For messages: the temporary's name, else the output's.
    std::string Description(const std::string& path) const { return m_name.empty() ? path : m_name; }

    // Flushes, gives the file its final mode, syncs and closes the stream; false on any error.
    bool Finish(mode_t mode)
    {
        const bool written = std::fflush(m_file) == 0 && !std::ferror(m_file) && fchmod(fileno(m_file), mode) == 0 &&
                             fsync(fileno(m_file)) == 0;
        const bool closed = std::fclose(m_file) == 0;
        m_file = nullptr;
        return written && closed;
    }

    // Gives the finished file its name, only while that name is free: something that appeared
    // there while we wrote is never replaced.
    void Publish(const std::string& name)
    {
        if (m_unnamed >= 0) {
            if (linkat(AT_FDCWD, ProcPath(m_unnamed).c_str(), m_folderFd, name.c_str(), AT_SYMLINK_FOLLOW) != 0)
                throw EngineError{errno == EEXIST ? kCannotReplace : kCannotWrite};
            return;
        }
        if (linkat(m_folderFd, m_name.c_str(), m_folderFd, name.c_str(), 0) != 0) {
            if (errno == EEXIST)
                throw EngineError{kCannotReplace};
            // Filesystems without hard links may still rename without replacing.
            if (renameat2(m_folderFd, m_name.c_str(), m_folderFd, name.c_str(), RENAME_NOREPLACE) != 0)
                throw EngineError{errno == EEXIST ? kCannotReplace : kCannotWrite};
            m_name.clear();
        }
    }

private:
    void Discard()
    {
        if (m_file)
            std::fclose(m_file);
        m_file = nullptr;
        if (m_unnamed >= 0)
            close(m_unnamed);
        m_unnamed = -1;
        if (!m_name.empty())
            unlinkat(m_folderFd, m_name.c_str(), 0);
        m_name.clear();
    }

    int m_folderFd;
    FILE* m_file = nullptr;
    int m_unnamed = -1;  // the unnamed file's second descriptor, for linking it
    std::string m_name;  // the hidden temporary's name while it has one
};

}  // namespace

mode_t ModeUnderUmask()
{
    constexpr mode_t kCreated = 0666;
    FILE* status = std::fopen("/proc/self/status", "re");
    if (!status)
        return kPrivateFileMode;
    char line[256];
    mode_t mode = kPrivateFileMode;
    while (std::fgets(line, sizeof(line), status)) {
        unsigned umask = 0;
        if (std::sscanf(line, "Umask: %o", &umask) == 1) {
            mode = kCreated & ~static_cast<mode_t>(umask);
            break;
        }
    }
    std::fclose(status);
    return mode;
}

void WriteNewFile(const std::string& path, const std::function<void(FILE* file, const std::string& name)>& fill,
                  mode_t mode, TemporaryKind kind)
{
    const std::size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    if (base.empty() || base == "." || base == "..")
        throw EngineError{kCannotWrite};

    const FileDescriptor folderFd(OpenFolder(folder));
    // Refused before any work; the link at the end refuses a name taken meanwhile.
    if (IsTaken(folderFd.Get(), base))
        throw EngineError{kCannotReplace};

    PendingOutput output(folderFd.Get(), base, kind);
    std::setvbuf(output.File(), nullptr, _IOFBF, 1 << 16);
    try {
        fill(output.File(), output.Description(path));
    } catch (const QPDFSystemError&) {
        throw EngineError{kCannotWrite};
    } catch (const QPDFExc& e) {
        if (e.getErrorCode() == qpdf_e_system)
            throw EngineError{kCannotWrite};
        throw;
    }
    if (!output.Finish(mode))
        throw EngineError{kCannotWrite};
    output.Publish(base);
    fsync(folderFd.Get());
}

}  // namespace brelvo
