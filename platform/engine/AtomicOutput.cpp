#include "EngineInternal.h"

#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFSystemError.hh>

#include <cerrno>
#include <climits>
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

// Removes the temporary file unless the rename went through.
class TemporaryFile {
public:
    TemporaryFile(std::string name, FILE* file) : m_name(std::move(name)), m_file(file) {}
    ~TemporaryFile()
    {
        if (m_file)
            std::fclose(m_file);
        if (!m_committed)
            unlink(m_name.c_str());
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    FILE* File() const { return m_file; }
    const std::string& Name() const { return m_name; }
    bool Close()
    {
        const bool ok = std::fclose(m_file) == 0;
        m_file = nullptr;
        return ok;
    }
    void Commit() { m_committed = true; }

private:
    std::string m_name;
    FILE* m_file;
    bool m_committed = false;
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

void WriteAtomically(const std::string& path, const std::function<void(FILE* file, const std::string& name)>& fill)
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

    int fd = -1;
    std::string temporaryName;
    for (int attempt = 0; attempt < 64 && fd < 0; ++attempt) {
        temporaryName = folder + "/." + base + "." + RandomSuffix() + ".part";
        // A new file gets 0666 less the umask, like any file the user creates. A replacement starts
        // private and takes its predecessor's mode below: opened wider even for a moment, a private
        // decrypted copy could be opened by someone else before the chmod and read later.
        fd = open(temporaryName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, replacing ? 0600 : 0666);
        if (fd < 0 && errno != EEXIST)
            throw EngineError{kCannotWrite};
    }
    if (fd < 0)
        throw EngineError{kCannotWrite};
    FILE* file = fdopen(fd, "wb");
    if (!file) {
        close(fd);
        unlink(temporaryName.c_str());
        throw EngineError{kCannotWrite};
    }
    TemporaryFile temporary(temporaryName, file);
    if (replacing) {
        fchmod(fd, info.st_mode & 07777);
        if (info.st_uid != geteuid() || info.st_gid != getegid())
            (void)!fchown(fd, info.st_uid, info.st_gid);
    }
    std::setvbuf(file, nullptr, _IOFBF, 1 << 16);

    try {
        fill(file, temporaryName);
    } catch (const QPDFSystemError&) {
        throw EngineError{kCannotWrite};
    } catch (const QPDFExc& e) {
        if (e.getErrorCode() == qpdf_e_system)
            throw EngineError{kCannotWrite};
        throw;
    }
    if (std::fflush(file) != 0 || std::ferror(file) || fsync(fd) != 0 || !temporary.Close())
        throw EngineError{kCannotWrite};
    if (rename(temporaryName.c_str(), path.c_str()) != 0)
        throw EngineError{occupied || errno == EISDIR ? kCannotReplace : kCannotWrite};
    temporary.Commit();
    SyncFolder(folder);
}

}  // namespace brelvo
