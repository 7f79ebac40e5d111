#include "VetterConfinement.h"

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <iterator>

namespace brelvo {
namespace {

#if defined(__x86_64__)
constexpr std::uint32_t kArchitecture = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr std::uint32_t kArchitecture = AUDIT_ARCH_AARCH64;
#else
constexpr std::uint32_t kArchitecture = 0;  // no filter is written for others
#endif

constexpr std::uint32_t kWriting = O_WRONLY | O_RDWR | O_CREAT | O_TRUNC;

constexpr std::uint32_t Refused(int error) { return SECCOMP_RET_ERRNO | (static_cast<std::uint32_t>(error) & SECCOMP_RET_DATA); }

// The low 32 bits of a call's argument, which hold its flags on either byte order.
constexpr std::uint32_t ArgumentOffset(int index)
{
    return static_cast<std::uint32_t>(offsetof(seccomp_data, args) + 8 * static_cast<std::size_t>(index) +
                                      (__BYTE_ORDER__ == __ORDER_BIG_ENDIAN__ ? 4 : 0));
}

struct RefusedCall {
    long number;
    int error;
};

// ENOSYS where the C library then takes another way that the filter judges (openat2), EPERM elsewhere.
constexpr RefusedCall kRefusedCalls[] = {
#ifdef __NR_creat
    {__NR_creat, EPERM},
#endif
#ifdef __NR_truncate
    {__NR_truncate, EPERM},
#endif
#ifdef __NR_link
    {__NR_link, EPERM},
#endif
    {__NR_linkat, EPERM},
#ifdef __NR_openat2
    {__NR_openat2, ENOSYS},
#endif
    {__NR_open_by_handle_at, EPERM},
#ifdef __NR_io_uring_setup
    {__NR_io_uring_setup, ENOSYS},
#endif
    {__NR_socket, EPERM},
    {__NR_socketpair, EPERM},
    {__NR_connect, EPERM},
    {__NR_ptrace, EPERM},
    {__NR_process_vm_writev, EPERM},
#ifdef __NR_pidfd_getfd
    {__NR_pidfd_getfd, EPERM},
#endif
};

// Calls refused only when their flags ask for writing.
struct OpeningCall {
    long number;
    int flagsArgument;
};

constexpr OpeningCall kOpeningCalls[] = {
#ifdef __NR_open
    {__NR_open, 1},
#endif
    {__NR_openat, 2},
};

#if defined(__x86_64__)
constexpr std::size_t kX32Check = 2;
#else
constexpr std::size_t kX32Check = 0;
#endif
constexpr std::size_t kInstructions = 4 + kX32Check + 2 * std::size(kRefusedCalls) + 5 * std::size(kOpeningCalls) + 1;

}  // namespace

bool ConfineVetter()
{
    if (kArchitecture == 0)
        return false;
    // A fixed array: this may run in a child forked from a threaded process, where allocating is unsafe.
    sock_filter program[kInstructions];
    std::size_t at = 0;
    auto add = [&](sock_filter instruction) { program[at++] = instruction; };
    add(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)));
    add(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kArchitecture, 1, 0));
    add(BPF_STMT(BPF_RET | BPF_K, Refused(EPERM)));  // another architecture's calls, numbered otherwise
    add(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)));
#if defined(__x86_64__)
    add(BPF_JUMP(BPF_JMP | BPF_JGE | BPF_K, 0x40000000u, 0, 1));  // x32 calls
    add(BPF_STMT(BPF_RET | BPF_K, Refused(EPERM)));
#endif
    for (const RefusedCall& call : kRefusedCalls) {
        add(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<std::uint32_t>(call.number), 0, 1));
        add(BPF_STMT(BPF_RET | BPF_K, Refused(call.error)));
    }
    for (const OpeningCall& call : kOpeningCalls) {
        add(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<std::uint32_t>(call.number), 0, 4));
        add(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, ArgumentOffset(call.flagsArgument)));
        add(BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, kWriting, 0, 1));
        add(BPF_STMT(BPF_RET | BPF_K, Refused(EPERM)));
        add(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    }
    add(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));

    sock_fprog filter{static_cast<unsigned short>(at), program};
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_TSYNC, &filter) == 0;
}

}  // namespace brelvo
