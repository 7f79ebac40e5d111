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

std::string ProcPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// An unnamed file in folder, or -1 where the filesystem has none or it could not be linked later.
int OpenUnnamed(const std::string& folder, mode_t mode)
{
    const int fd = open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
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
    PendingOutput(const std::string& folder, const std::string& base, mode_t mode, TemporaryKind kind)
        : m_folder(folder), m_base(base)
    {
        int fd = kind == TemporaryKind::Unnamed ? OpenUnnamed(folder, mode) : -1;
        if (fd >= 0) {
            // A second descriptor keeps the file linkable once the stream is closed.
            m_unnamed = fcntl(fd, F_DUPFD_CLOEXEC, 0);
            if (m_unnamed < 0) {
                close(fd);
                throw EngineError{kCannotWrite};
            }
        } else {
            for (int attempt = 0; attempt < 64 && fd < 0; ++attempt) {
                m_name = TemporaryName();
                fd = open(m_name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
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
        m_file = fdopen(fd, "wb");
        if (!m_file) {
            close(fd);
            Discard();
            throw EngineError{kCannotWrite};
        }
    }
    ~PendingOutput() { Discard(); }
    PendingOutput(const PendingOutput&) = delete;
    PendingOutput& operator=(const PendingOutput&) = delete;

    FILE* File() const { return m_file; }
    int Descriptor() const { return fileno(m_file); }
    // For messages: the temporary's name, else the output's.
    std::string Description(const std::string& path) const { return m_name.empty() ? path : m_name; }

    // Flushes, syncs and closes the stream; false on any write error.
    bool Finish()
    {
        const bool written = std::fflush(m_file) == 0 && !std::ferror(m_file) && fsync(fileno(m_file)) == 0;
        const bool closed = std::fclose(m_file) == 0;
        m_file = nullptr;
        return written && closed;
    }

    // Puts the finished file at path; occupied: something was there when we looked.
    void Place(const std::string& path, bool occupied)
    {
        if (m_unnamed < 0) {
            if (rename(m_name.c_str(), path.c_str()) != 0)
                throw EngineError{occupied || errno == EISDIR ? kCannotReplace : kCannotWrite};
            m_placed = true;
            return;
        }
        const std::string source = ProcPath(m_unnamed);
        if (!occupied) {
            // The link is made only while the name is still free: something that appeared there since
            // we looked was never checked, so it is not replaced.
            if (linkat(AT_FDCWD, source.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) != 0)
                throw EngineError{errno == EEXIST ? kCannotReplace : kCannotWrite};
            m_placed = true;
            return;
        }
        // A rename is the one way to replace atomically, and it needs a name: the whole file gets one
        // only for the moment before the rename.
        for (int attempt = 0; attempt < 64 && m_name.empty(); ++attempt) {
            m_name = TemporaryName();
            if (linkat(AT_FDCWD, source.c_str(), AT_FDCWD, m_name.c_str(), AT_SYMLINK_FOLLOW) != 0) {
                const int error = errno;
                m_name.clear();
                if (error != EEXIST)
                    throw EngineError{kCannotWrite};
            }
        }
        if (m_name.empty())
            throw EngineError{kCannotWrite};
        if (rename(m_name.c_str(), path.c_str()) != 0)
            throw EngineError{kCannotReplace};
        m_placed = true;
    }

private:
    void Discard()
    {
        if (m_file)
            std::fclose(m_file);
        if (m_unnamed >= 0)
            close(m_unnamed);
        if (!m_placed && !m_name.empty())
            unlink(m_name.c_str());
    }
    std::string TemporaryName() const { return m_folder + "/." + m_base + "." + RandomSuffix() + ".part"; }

    std::string m_folder;
    std::string m_base;
    FILE* m_file = nullptr;
    int m_unnamed = -1;  // the unnamed file's second descriptor, for linking it
    std::string m_name;  // the temporary's name while it has one
    bool m_placed = false;
};

void SyncFolder(const std::string& folder)
{
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        fsync(fd);
        close(fd);
    }
}

}  // namespace

void WriteAtomically(const std::string& path, const std::function<void(FILE* file, const std::string& name)>& fill,
                     TemporaryKind kind)
{
    if (path.empty())
        throw EngineError{kCannotWrite};
    // Anything at the path, a link included, is replaced by the rename; a link is never followed: in
    // a shared folder someone else may plant the output's name as a link to one of our own files.
    struct stat info {};
    bool occupied = false;
    bool replacing = false;  // a file of ours whose mode and owner the output takes
    if (lstat(path.c_str(), &info) == 0) {
        occupied = true;
        if (!S_ISLNK(info.st_mode)) {
            if (!S_ISREG(info.st_mode))
                throw EngineError{kCannotReplace};
            // A read-only file is one its owner means to keep: it is not replaced, not even by root,
            // whom access() lets write anything.
            if ((info.st_mode & 0222) == 0 || faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0)
                throw EngineError{kCannotReplace};
            replacing = true;
        }
    } else if (errno != ENOENT) {
        throw EngineError{kCannotWrite};
    }

    const std::size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const std::string base = (slash == std::string::npos ? path : path.substr(slash + 1)).substr(0, 100);

    // A new file gets 0666 less the umask, like any file the user creates. A replacement starts
    // private and takes its predecessor's mode below: opened wider even for a moment, a private
    // decrypted copy could be opened by someone else before the chmod and read later.
    PendingOutput output(folder, base, replacing ? 0600 : 0666, kind);
    if (replacing) {
        fchmod(output.Descriptor(), info.st_mode & 07777);
        if (info.st_uid != geteuid() || info.st_gid != getegid())
            (void)!fchown(output.Descriptor(), info.st_uid, info.st_gid);
    }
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
    if (!output.Finish())
        throw EngineError{kCannotWrite};
    output.Place(path, occupied);
    SyncFolder(folder);
}

}  // namespace brelvo
