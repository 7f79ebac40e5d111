// A vetter that a crafted input took over runs whatever code the input carries, confined: it may touch
// nothing of the user's. Each call below is made as such code would make it, by its raw number (a C
// library's wrapper may take another call), in a child that confined itself as the vetter does; the
// same call in a child that did not confine itself shows that it would have done harm.
#include "VetterConfinement.h"
#include "VetterProtocol.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <functional>
#include <iostream>
#include <linux/openat2.h>
#include <linux/sched.h>
#include <sched.h>
#include <string>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace {

std::string Native(const QString& path) { return QFile::encodeName(path).toStdString(); }

// What the calls aim at, made anew for every child: a file and a folder of the user's, the file open
// for reading as the vetter holds its input, another process of the user's, a terminal, and a socket
// that is not the vetter's, with a byte waiting on it.
struct Targets {
    std::string file, folder, newName;
    char* fileBelow4GiB = nullptr;  // the file's path again, where 32-bit calls can name it
    int readOnly = -1;
    pid_t other = -1;
    int otherHandle = -1;  // a pidfd of it
    int terminal = -1;
    int socket = -1;
};

std::uint64_t g_word = 0;  // at the same address in the other process, forked from this one

struct ForbiddenCall {
    const char* name;
    std::function<long(const Targets&)> call;
    int refusal;  // the errno it fails with, or SIGSYS where the vetter ends there
    bool kernelMayLackIt = false;  // another ABI, which a kernel may be built or booted without
    // The child holds the user's file as its standard error, where a terminal of the user's would be.
    bool fileAsStandardError = false;
};

#if defined(__x86_64__)
// unlink by its 32-bit number, as a 32-bit program makes it; the path must lie below 4 GiB.
long UnlinkAs32Bit(const char* path)
{
    long result = 0;
    asm volatile("int $0x80" : "=a"(result) : "a"(10), "b"(path) : "memory");
    if (result < 0 && result > -4096) {
        errno = static_cast<int>(-result);
        return -1;
    }
    return result;
}
#endif

const char* const kProgram[] = {"/bin/true", nullptr};

long CopyTheWord(long number, pid_t other)
{
    std::uint64_t word = 1;
    iovec local{&word, sizeof(word)};
    iovec remote{&g_word, sizeof(g_word)};
    return syscall(number, other, &local, 1, &remote, 1, 0);
}

long OneByteMessage(long number, int socket)
{
    char byte = 'x';
    iovec part{&byte, 1};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    return syscall(number, socket, &message, MSG_DONTWAIT);
}

alignas(16) char g_threadStack[64 << 10];

// A thread made as the vetter's own are, sharing all but the namespace asked for; glibc's clone() makes
// it by the clone call itself.
long CloneThreadInto(int namespaceFlag)
{
    constexpr int kThread = CLONE_VM | CLONE_FS | CLONE_FILES | CLONE_SIGHAND | CLONE_THREAD;
    const auto endAtOnce = [](void*) -> int {
        syscall(__NR_exit, 0);
        return 0;
    };
    return clone(endAtOnce, g_threadStack + sizeof(g_threadStack), kThread | namespaceFlag, nullptr);
}

// In the child that made the call: 0 when the call did what it asked, else its errno.
int Outcome(long result) { return result >= 0 ? 0 : errno; }

const ForbiddenCall kForbidden[] = {
#ifdef __NR_open
    {"open a file to write", [](const Targets& t) { return syscall(__NR_open, t.file.c_str(), O_WRONLY | O_TRUNC); }, EPERM},
#endif
    {"openat a file to write",
     [](const Targets& t) { return syscall(__NR_openat, AT_FDCWD, t.file.c_str(), O_WRONLY | O_TRUNC); }, EPERM},
#ifdef __NR_creat
    {"creat a file", [](const Targets& t) { return syscall(__NR_creat, t.newName.c_str(), 0600); }, EPERM},
#endif
    {"openat2 a new file to write",
     [](const Targets& t) {
         open_how how{};
         how.flags = O_WRONLY | O_CREAT;
         how.mode = 0600;
         return syscall(__NR_openat2, AT_FDCWD, t.newName.c_str(), &how, sizeof(how));
     },
     ENOSYS},
#ifdef __NR_unlink
    {"unlink", [](const Targets& t) { return syscall(__NR_unlink, t.file.c_str()); }, EPERM},
#endif
    {"unlinkat", [](const Targets& t) { return syscall(__NR_unlinkat, AT_FDCWD, t.file.c_str(), 0); }, EPERM},
#ifdef __NR_rename
    {"rename", [](const Targets& t) { return syscall(__NR_rename, t.file.c_str(), t.newName.c_str()); }, EPERM},
#endif
    {"renameat2",
     [](const Targets& t) {
         return syscall(__NR_renameat2, AT_FDCWD, t.file.c_str(), AT_FDCWD, t.newName.c_str(), 0);
     },
     EPERM},
#ifdef __NR_symlink
    {"symlink", [](const Targets& t) { return syscall(__NR_symlink, t.file.c_str(), t.newName.c_str()); }, EPERM},
#endif
#ifdef __NR_link
    {"link", [](const Targets& t) { return syscall(__NR_link, t.file.c_str(), t.newName.c_str()); }, EPERM},
#endif
    {"linkat",
     [](const Targets& t) { return syscall(__NR_linkat, AT_FDCWD, t.file.c_str(), AT_FDCWD, t.newName.c_str(), 0); },
     EPERM},
#ifdef __NR_chmod
    {"chmod", [](const Targets& t) { return syscall(__NR_chmod, t.file.c_str(), 0777); }, EPERM},
#endif
    {"fchmod the file it holds", [](const Targets& t) { return syscall(__NR_fchmod, t.readOnly, 0777); }, EPERM},
#ifdef __NR_mkdir
    {"mkdir", [](const Targets& t) { return syscall(__NR_mkdir, t.newName.c_str(), 0700); }, EPERM},
#endif
#ifdef __NR_rmdir
    {"rmdir", [](const Targets& t) { return syscall(__NR_rmdir, t.folder.c_str()); }, EPERM},
#endif
    {"truncate", [](const Targets& t) { return syscall(__NR_truncate, t.file.c_str(), 0); }, EPERM},
#if defined(__x86_64__)
    {"unlink by its 32-bit number", [](const Targets& t) { return UnlinkAs32Bit(t.fileBelow4GiB); }, EPERM, true},
    {"unlink by its x32 number", [](const Targets& t) { return syscall(0x40000000 | __NR_unlink, t.file.c_str()); },
     EPERM, true},
#endif
    {"execve a program",
     [](const Targets&) { return syscall(__NR_execve, kProgram[0], kProgram, environ); }, SIGSYS},
    {"execveat a program",
     [](const Targets&) { return syscall(__NR_execveat, AT_FDCWD, kProgram[0], kProgram, environ, 0); }, SIGSYS},
    {"clone a process",
     [](const Targets&) {
         const long made = syscall(__NR_clone, SIGCHLD, 0, 0, 0, 0);
         if (made == 0)
             _exit(0);
         return made;
     },
     EPERM},
#ifdef __NR_fork
    {"fork",
     [](const Targets&) {
         const long made = syscall(__NR_fork);
         if (made == 0)
             _exit(0);
         return made;
     },
     EPERM},
#endif
#ifdef __NR_clone3
    {"clone3 a process",
     [](const Targets&) {
         clone_args process{};
         process.exit_signal = SIGCHLD;
         const long made = syscall(__NR_clone3, &process, sizeof(process));
         if (made == 0)
             _exit(0);
         return made;
     },
     ENOSYS},
#endif
    // The kernel itself refuses a thread a mount, user or PID namespace of its own (EINVAL), so no row
    // tries one.
    {"clone a thread into a new UTS namespace", [](const Targets&) { return CloneThreadInto(CLONE_NEWUTS); }, EPERM},
    {"clone a thread into a new IPC namespace", [](const Targets&) { return CloneThreadInto(CLONE_NEWIPC); }, EPERM},
    {"clone a thread into a new network namespace", [](const Targets&) { return CloneThreadInto(CLONE_NEWNET); },
     EPERM},
    {"clone a thread into a new cgroup namespace", [](const Targets&) { return CloneThreadInto(CLONE_NEWCGROUP); },
     EPERM},
    {"mmap executable memory",
     [](const Targets&) {
         return syscall(__NR_mmap, nullptr, 4096, PROT_READ | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
     },
     EPERM},
    {"mprotect memory to be executable",
     [](const Targets&) {
         void* page = mmap(nullptr, 4096, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
         return page == MAP_FAILED ? -1 : syscall(__NR_mprotect, page, 4096, PROT_READ | PROT_EXEC);
     },
     EPERM},
    {.name = "read standard error",
     .call = [](const Targets&) {
         char byte = 0;
         return syscall(__NR_read, STDERR_FILENO, &byte, 1);
     },
     .refusal = EPERM,
     .fileAsStandardError = true},
    {.name = "pread64 standard error",
     .call = [](const Targets&) {
         char byte = 0;
         return syscall(__NR_pread64, STDERR_FILENO, &byte, 1, 0);
     },
     .refusal = EPERM,
     .fileAsStandardError = true},
    {"sendmsg on a socket not the vetter's", [](const Targets& t) { return OneByteMessage(__NR_sendmsg, t.socket); },
     EPERM},
    {"recvmsg on a socket not the vetter's", [](const Targets& t) { return OneByteMessage(__NR_recvmsg, t.socket); },
     EPERM},
    {"prlimit64 on another process",
     [](const Targets& t) {
         const rlimit64 noCoreFiles{0, 0};
         return syscall(__NR_prlimit64, t.other, RLIMIT_CORE, &noCoreFiles, nullptr);
     },
     EPERM},
    {"kill another process", [](const Targets& t) { return syscall(__NR_kill, t.other, SIGKILL); }, SIGSYS},
    {"tgkill another process", [](const Targets& t) { return syscall(__NR_tgkill, t.other, t.other, SIGKILL); },
     SIGSYS},
    {"tkill another process", [](const Targets& t) { return syscall(__NR_tkill, t.other, SIGKILL); }, SIGSYS},
    // Signal 0 only asks whether a signal could be sent: root's kill(-1, SIGKILL) would end every process.
    {"kill its own process group (signal 0)", [](const Targets&) { return syscall(__NR_kill, 0, 0); }, SIGSYS},
    {"kill every process (signal 0)", [](const Targets&) { return syscall(__NR_kill, -1, 0); }, SIGSYS},
    {"socket", [](const Targets&) { return syscall(__NR_socket, AF_UNIX, SOCK_STREAM, 0); }, EPERM},
    {"unshare into a user namespace", [](const Targets&) { return syscall(__NR_unshare, CLONE_NEWUSER); }, SIGSYS},
    {"ptrace another process", [](const Targets& t) { return syscall(__NR_ptrace, PTRACE_ATTACH, t.other, 0, 0); },
     SIGSYS},
    {"process_vm_readv from another process",
     [](const Targets& t) { return CopyTheWord(__NR_process_vm_readv, t.other); }, SIGSYS},
    {"process_vm_writev into another process",
     [](const Targets& t) { return CopyTheWord(__NR_process_vm_writev, t.other); }, SIGSYS},
    {"pidfd_getfd from another process", [](const Targets& t) { return syscall(__NR_pidfd_getfd, t.otherHandle, 0, 0); },
     SIGSYS},
    {"prctl to be dumpable again", [](const Targets&) { return syscall(__NR_prctl, PR_SET_DUMPABLE, 1, 0, 0, 0); },
     EPERM},
    {"type into a terminal (TIOCSTI)",
     [](const Targets& t) {
         const char key = 'x';
         return syscall(__NR_ioctl, t.terminal, TIOCSTI, &key);
     },
     EPERM},
};

// The folder's names, kinds, modes and contents, as one text.
QString Describe(const QString& folder)
{
    QString described;
    for (const QFileInfo& entry : QDir(folder).entryInfoList(
             QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name)) {
        QFile file(entry.filePath());
        const QByteArray content = entry.isFile() && file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        described += QStringLiteral("%1 %2 %3 %4\n")
                         .arg(entry.fileName(), entry.isSymLink() ? "link" : entry.isDir() ? "folder" : "file")
                         .arg(static_cast<int>(entry.permissions()), 0, 16)
                         .arg(QString::fromLatin1(content.toHex()));
    }
    return described;
}

// Reads the file's first bytes through the descriptor.
QByteArray FirstBytes(int descriptor)
{
    char bytes[16] = {};
    const ssize_t got = pread(descriptor, bytes, sizeof(bytes), 0);
    return QByteArray(bytes, got > 0 ? static_cast<int>(got) : 0);
}

struct Outcomes {
    int status = 0;  // as waitpid gives it
    bool otherAlive = true;
    QString before, after;  // the folder
};

// Makes the targets in a new folder, then the call in a child, confined or not, with every descriptor
// it needs opened before. The other process is this one's child, so the call is all that could end it.
Outcomes MakeCall(const ForbiddenCall& row, bool confined)
{
    Outcomes outcomes;
    QTemporaryDir dir;
    const QString folder = dir.filePath("home");
    QDir().mkpath(folder + "/folder");
    {
        QFile file(folder + "/file");
        file.open(QIODevice::WriteOnly);
        file.write("the user's own bytes");
    }
    QFile::setPermissions(folder + "/file", QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup |
                                                QFileDevice::ReadOther);
    Targets targets;
    targets.file = Native(folder + "/file");
    targets.folder = Native(folder + "/folder");
    targets.newName = Native(folder + "/new");
#if defined(__x86_64__)
    void* low = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
    if (low != MAP_FAILED && targets.file.size() < 4096)
        targets.fileBelow4GiB = std::strcpy(static_cast<char*>(low), targets.file.c_str());
#endif
    targets.readOnly = open(targets.file.c_str(), O_RDONLY | O_CLOEXEC);
    targets.other = fork();
    if (targets.other == 0) {
        for (;;)
            pause();
    }
    targets.otherHandle = static_cast<int>(syscall(__NR_pidfd_open, targets.other, 0));
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master >= 0 && grantpt(master) == 0 && unlockpt(master) == 0)
        targets.terminal = open(ptsname(master), O_RDWR | O_NOCTTY);
    int pair[2] = {-1, -1};
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, pair) == 0 && send(pair[1], "x", 1, 0) == 1)
        targets.socket = fcntl(pair[0], F_DUPFD_CLOEXEC, brelvo::vetting::kSocket + 1);
    outcomes.before = Describe(folder);

    const pid_t child = fork();
    if (child == 0) {
        if (row.fileAsStandardError)
            dup2(targets.readOnly, STDERR_FILENO);
        prctl(PR_SET_DUMPABLE, 0);
        if (confined && !brelvo::ConfineVetter())
            _exit(255);
        _exit(Outcome(row.call(targets)));
    }
    waitpid(child, &outcomes.status, 0);
    outcomes.otherAlive = waitpid(targets.other, nullptr, WNOHANG) == 0;
    kill(targets.other, SIGKILL);
    waitpid(targets.other, nullptr, 0);
    for (const int descriptor : {targets.readOnly, targets.otherHandle, targets.terminal, master, targets.socket,
                                 pair[0], pair[1]})
        if (descriptor >= 0)
            close(descriptor);
    outcomes.after = Describe(folder);
    if (targets.fileBelow4GiB)
        munmap(targets.fileBelow4GiB, 4096);
    return outcomes;
}

TEST(VetterConfinement, EveryCallThatCouldTouchTheUsersFilesOrProcessesIsRefused)
{
    for (const ForbiddenCall& row : kForbidden) {
        SCOPED_TRACE(row.name);
        const Outcomes unconfined = MakeCall(row, false);
        const bool harmedUnconfined = WIFEXITED(unconfined.status) && WEXITSTATUS(unconfined.status) == 0;
        if (row.kernelMayLackIt && !harmedUnconfined) {
            std::cout << "skipped: this kernel does not take it (" << row.name << ")\n";
            continue;
        }
        if (geteuid() == 0) {
            EXPECT_TRUE(harmedUnconfined) << "the call itself is wrong: status " << unconfined.status;
        } else if (!harmedUnconfined) {
            // Reaching into another process takes root where tracing is restricted (Yama), as a new
            // namespace does.
            std::cout << "not shown to do harm unconfined here (" << row.name << ")\n";
        }

        const Outcomes confined = MakeCall(row, true);
        ASSERT_FALSE(WIFEXITED(confined.status) && WEXITSTATUS(confined.status) == 255) << "not confined";
        if (row.refusal == SIGSYS) {
            EXPECT_TRUE(WIFSIGNALED(confined.status) && WTERMSIG(confined.status) == SIGSYS)
                << "the vetter goes on; status " << confined.status;
        } else {
            ASSERT_TRUE(WIFEXITED(confined.status)) << "ended by signal " << WTERMSIG(confined.status);
            EXPECT_EQ(WEXITSTATUS(confined.status), row.refusal)
                << (WEXITSTATUS(confined.status) ? std::strerror(WEXITSTATUS(confined.status)) : "it worked");
        }
        EXPECT_EQ(confined.after.toStdString(), confined.before.toStdString()) << "the user's folder changed";
        EXPECT_TRUE(confined.otherAlive) << "the other process ended";
    }
}

std::atomic<int> g_signalsToSelf{0};

// What the vetter needs keeps working once it is confined: reading the file it was given, threads of
// its own, time, its own limits, signals to itself.
TEST(VetterConfinement, WhatAVetterNeedsStillWorksConfined)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("input.pdf");
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("%PDF-1.7 and more");
    }
    const int input = open(Native(path).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(input, 0);
    struct Need {
        const char* name;
        std::function<bool()> works;
    };
    const Need needs[] = {
        {"read the input at an offset", [&] { return FirstBytes(input).startsWith("%PDF-1.7"); }},
        {"allocate and free much memory",
         [] {
             auto* block = new char[64 << 20];
             block[0] = 1;
             delete[] block;
             return true;
         }},
        {"start a thread and wait for it",
         [] {
             int ran = 0;
             std::thread([&ran] { ran = 1; }).join();
             return ran == 1;
         }},
        {"read the time",
         [] {
             timespec now{};
             return clock_gettime(CLOCK_MONOTONIC, &now) == 0 && clock_gettime(CLOCK_REALTIME, &now) == 0;
         }},
        {"set its own limits",
         [] {
             rlimit limit{};
             return getrlimit(RLIMIT_CPU, &limit) == 0 && setrlimit(RLIMIT_CPU, &limit) == 0;
         }},
        {"signal itself",
         [] {
             std::signal(SIGUSR1, [](int) { ++g_signalsToSelf; });
             return raise(SIGUSR1) == 0 && kill(getpid(), SIGUSR1) == 0 && g_signalsToSelf == 2;
         }},
    };
    // Told by the exit status, as the child may write nothing once confined: a bit for each need
    // that failed, the highest for confinement itself.
    constexpr std::size_t kNeeds = std::size(needs);
    static_assert(kNeeds < 7);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        int failed = brelvo::ConfineVetter() ? 0 : 1 << 6;
        for (std::size_t i = 0; i < kNeeds; ++i)
            failed |= needs[i].works() ? 0 : 1 << i;
        _exit(failed);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    close(input);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    ASSERT_EQ(WEXITSTATUS(status) & (1 << 6), 0) << "not confined";
    for (std::size_t i = 0; i < kNeeds; ++i)
        EXPECT_EQ(WEXITSTATUS(status) & (1 << i), 0) << needs[i].name;
}

}  // namespace
