#include "VetterConfinement.h"

#include "VetterProtocol.h"

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>

namespace brelvo {
namespace {

#if defined(__x86_64__)
constexpr std::uint32_t kArchitecture = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr std::uint32_t kArchitecture = AUDIT_ARCH_AARCH64;
#else
constexpr std::uint32_t kArchitecture = 0;  // no list is written for others
#endif

constexpr std::uint32_t kAllow = SECCOMP_RET_ALLOW;
constexpr std::uint32_t kEnd = SECCOMP_RET_KILL_PROCESS;
constexpr std::uint32_t Refused(int error) { return SECCOMP_RET_ERRNO | (static_cast<std::uint32_t>(error) & SECCOMP_RET_DATA); }
// Any call the list does not name.
constexpr std::uint32_t kRefused = Refused(EPERM);
// For calls a library tries first and does without where the kernel lacks them (glibc's clone3
// before clone, say).
constexpr std::uint32_t kLacking = Refused(ENOSYS);

// A test of a call's argument by its low 32 bits, which hold a descriptor, a process id or a set of
// flags whole, and all the kernel reads of them.
struct ArgumentTest {
    enum Kind : std::uint8_t { None, MaskedEquals, AtLeast };
    Kind kind = None;
    std::uint8_t index = 0;
    std::uint32_t mask = 0;
    std::uint32_t value = 0;
};

constexpr ArgumentTest ArgumentIs(int index, std::uint32_t value)
{
    return {ArgumentTest::MaskedEquals, static_cast<std::uint8_t>(index), UINT32_MAX, value};
}
constexpr ArgumentTest BitsOf(int index, std::uint32_t mask, std::uint32_t value)
{
    return {ArgumentTest::MaskedEquals, static_cast<std::uint8_t>(index), mask, value};
}
constexpr ArgumentTest ArgumentAtLeast(int index, std::uint32_t value)
{
    return {ArgumentTest::AtLeast, static_cast<std::uint8_t>(index), UINT32_MAX, value};
}

struct Rule {
    long number;
    std::uint32_t action;         // when the argument passes its test, or the rule has none
    ArgumentTest test{};
    std::uint32_t otherwise = kRefused;
};

constexpr Rule Allow(long number) { return {number, kAllow}; }
constexpr Rule AllowWhen(long number, ArgumentTest test, std::uint32_t otherwise = kRefused)
{
    return {number, kAllow, test, otherwise};
}
constexpr Rule Answer(long number, std::uint32_t action) { return {number, action}; }

// A clone that makes a thread: it shares the vetter's memory, files and signal handlers, and so its
// confinement, and enters no namespace of its own.
constexpr std::uint32_t kThreadFlags = CLONE_VM | CLONE_FS | CLONE_FILES | CLONE_SIGHAND | CLONE_THREAD;
constexpr std::uint32_t kNamespaceFlags =
    CLONE_NEWNS | CLONE_NEWCGROUP | CLONE_NEWUTS | CLONE_NEWIPC | CLONE_NEWUSER | CLONE_NEWPID | CLONE_NEWNET;

constexpr std::uint32_t kOffsetOfNumber = offsetof(seccomp_data, nr);

constexpr std::uint32_t ArgumentOffset(int index)
{
    return static_cast<std::uint32_t>(offsetof(seccomp_data, args) + 8 * static_cast<std::size_t>(index) +
                                      (__BYTE_ORDER__ == __ORDER_BIG_ENDIAN__ ? 4 : 0));
}

constexpr std::size_t kMostInstructionsPerRule = 6;

}  // namespace

bool ConfineVetter()
{
    if (kArchitecture == 0)
        return false;
    const auto self = static_cast<std::uint32_t>(getpid());
    // The first rule for a call decides it.
    const Rule rules[] = {
#ifdef __SANITIZE_ADDRESS__
        // Only the sanitizer runtime of the test builds (address and undefined behaviour, always built
        // together) needs these, and so they come first: it tells whether memory may be read by writing
        // it into a pipe of its own, and reads which processors a thread it starts may run on.
#ifdef __NR_pipe
        Allow(__NR_pipe),
#endif
        Allow(__NR_pipe2),
        Allow(__NR_write),
        Allow(__NR_sched_getaffinity),
#endif

        // Memory, never executable: no code is loaded once the vetter reads inputs, and neither glibc
        // (thread stacks included, as no library the vetter loads asks for executable stacks) nor the
        // sanitizer runtime maps executable memory after that.
        Allow(__NR_brk),
        AllowWhen(__NR_mmap, BitsOf(2, PROT_EXEC, 0)),
        Allow(__NR_munmap),
        Allow(__NR_madvise),
        Allow(__NR_mremap),
        AllowWhen(__NR_mprotect, BitsOf(2, PROT_EXEC, 0)),

        // Its input, through the descriptors it was given (standard input, output and error aside:
        // a terminal there is the user's).
        AllowWhen(__NR_pread64, ArgumentAtLeast(0, 3)),
        AllowWhen(__NR_read, ArgumentAtLeast(0, 3)),
        AllowWhen(__NR_readv, ArgumentAtLeast(0, 3)),
        AllowWhen(__NR_preadv, ArgumentAtLeast(0, 3)),
        Allow(__NR_lseek),
#ifdef __NR_fstat
        Allow(__NR_fstat),
#endif
        Allow(__NR_newfstatat),
        Allow(__NR_close),

        // Its socket to the library.
        AllowWhen(__NR_recvmsg, ArgumentIs(0, vetting::kSocket)),
        AllowWhen(__NR_recvfrom, ArgumentIs(0, vetting::kSocket)),
        AllowWhen(__NR_sendmsg, ArgumentIs(0, vetting::kSocket)),
        AllowWhen(__NR_sendto, ArgumentIs(0, vetting::kSocket)),
#ifdef __NR_poll
        Allow(__NR_poll),
#endif
        Allow(__NR_ppoll),
        // What the C library says as it ends a process for a fault.
        AllowWhen(__NR_write, ArgumentIs(0, STDERR_FILENO)),
        AllowWhen(__NR_writev, ArgumentIs(0, STDERR_FILENO)),

        // Time.
        Allow(__NR_clock_gettime),
        Allow(__NR_clock_getres),
        Allow(__NR_gettimeofday),
#ifdef __NR_time
        Allow(__NR_time),
#endif
        Allow(__NR_nanosleep),
        Allow(__NR_clock_nanosleep),

        // Its own limits, which each request sets.
        AllowWhen(__NR_prlimit64, ArgumentIs(0, 0)),
        Allow(__NR_getrusage),

        // Threads of its own; any other clone (a process) is refused, which the sanitizer runtime's
        // attempt to start a symbolizer survives.
        AllowWhen(__NR_clone, BitsOf(0, kThreadFlags | kNamespaceFlags, kThreadFlags)),
#ifdef __NR_clone3
        Answer(__NR_clone3, kLacking),  // its flags lie in memory no filter reads
#endif
        Allow(__NR_futex),
        Allow(__NR_set_robust_list),
#ifdef __NR_rseq
        Allow(__NR_rseq),
#endif
        Allow(__NR_sched_yield),
        Allow(__NR_gettid),
        Allow(__NR_getpid),
        Allow(__NR_getppid),
        Allow(__NR_getrandom),  // the crypto library seeds itself at its first use

        // Signals, to itself only.
        Allow(__NR_rt_sigaction),
        Allow(__NR_rt_sigprocmask),
        Allow(__NR_rt_sigreturn),
        Allow(__NR_sigaltstack),
        Allow(__NR_restart_syscall),
        AllowWhen(__NR_kill, ArgumentIs(0, self), kEnd),
        AllowWhen(__NR_tgkill, ArgumentIs(0, self), kEnd),
        Answer(__NR_tkill, kEnd),

        Allow(__NR_exit),
        Allow(__NR_exit_group),

        // What only a vetter that was taken over would try: starting a program, reaching into another
        // process, leaving its namespaces. It ends there, and its input is refused as damaged.
        Answer(__NR_execve, kEnd),
        Answer(__NR_execveat, kEnd),
        Answer(__NR_ptrace, kEnd),
        Answer(__NR_process_vm_readv, kEnd),
        Answer(__NR_process_vm_writev, kEnd),
#ifdef __NR_pidfd_getfd
        Answer(__NR_pidfd_getfd, kEnd),
#endif
#ifdef __NR_pidfd_send_signal
        Answer(__NR_pidfd_send_signal, kEnd),
#endif
        Answer(__NR_rt_sigqueueinfo, kEnd),
        Answer(__NR_rt_tgsigqueueinfo, kEnd),
        Answer(__NR_unshare, kEnd),
        Answer(__NR_setns, kEnd),

        // Newer ways to open files and do input and output, which libraries probe and do without.
#ifdef __NR_openat2
        Answer(__NR_openat2, kLacking),
#endif
#ifdef __NR_io_uring_setup
        Answer(__NR_io_uring_setup, kLacking),
        Answer(__NR_io_uring_enter, kLacking),
        Answer(__NR_io_uring_register, kLacking),
#endif
    };
    constexpr std::size_t kRules = sizeof(rules) / sizeof(rules[0]);

    // A fixed array: this may run in a child forked from a threaded process, where allocating is unsafe.
    sock_filter program[6 + kMostInstructionsPerRule * kRules + 1];
    std::size_t at = 0;
    auto add = [&](sock_filter instruction) { program[at++] = instruction; };
    add(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)));
    add(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kArchitecture, 1, 0));
    add(BPF_STMT(BPF_RET | BPF_K, kRefused));  // another architecture's calls, numbered otherwise
    add(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, kOffsetOfNumber));
#if defined(__x86_64__)
    add(BPF_JUMP(BPF_JMP | BPF_JGE | BPF_K, 0x40000000u, 0, 1));  // x32 calls
    add(BPF_STMT(BPF_RET | BPF_K, kRefused));
#endif
    // The call's number stays loaded from rule to rule: a rule that loads an argument returns.
    for (const Rule& rule : rules) {
        const ArgumentTest& test = rule.test;
        const bool masked = test.kind == ArgumentTest::MaskedEquals && test.mask != UINT32_MAX;
        const std::uint8_t length = test.kind == ArgumentTest::None ? 1 : (masked ? 5 : 4);
        add(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<std::uint32_t>(rule.number), 0, length));
        if (test.kind == ArgumentTest::None) {
            add(BPF_STMT(BPF_RET | BPF_K, rule.action));
            continue;
        }
        add(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, ArgumentOffset(test.index)));
        if (masked)
            add(BPF_STMT(BPF_ALU | BPF_AND | BPF_K, test.mask));
        const std::uint16_t comparison = test.kind == ArgumentTest::AtLeast ? BPF_JGE : BPF_JEQ;
        add(BPF_JUMP(BPF_JMP | comparison | BPF_K, test.value, 0, 1));
        add(BPF_STMT(BPF_RET | BPF_K, rule.action));
        add(BPF_STMT(BPF_RET | BPF_K, rule.otherwise));
    }
    add(BPF_STMT(BPF_RET | BPF_K, kRefused));

    sock_fprog filter{static_cast<unsigned short>(at), program};
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_TSYNC, &filter) == 0;
}

}  // namespace brelvo
