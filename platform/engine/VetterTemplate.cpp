#include "VetterTemplate.h"

#include "VetterProtocol.h"

#include <linux/sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <climits>
#include <cstring>

namespace brelvo::vetter_template {
namespace {

bool WriteExactly(const void* data, std::size_t size)
{
    return vetting::Send(vetting::kSocket, data, size, -1, vetting::kNoDeadline) == size;
}

// A request for a copy: its socket and its standard error. False when the library is gone.
bool ReceiveRequest(int& socket, int& errors)
{
    std::uint8_t asked = 0;
    iovec part{&asked, sizeof(asked)};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(2 * sizeof(int))] = {};
    message.msg_control = control;
    message.msg_controllen = sizeof(control);
    ssize_t received = -1;
    do {
        received = recvmsg(vetting::kSocket, &message, MSG_CMSG_CLOEXEC);
    } while (received < 0 && errno == EINTR);
    if (received != 1 || asked != kCopy || (message.msg_flags & MSG_CTRUNC))
        return false;
    const cmsghdr* header = CMSG_FIRSTHDR(&message);
    if (!header || header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS ||
        header->cmsg_len != CMSG_LEN(2 * sizeof(int)))
        return false;
    int descriptors[2];
    std::memcpy(descriptors, CMSG_DATA(header), sizeof(descriptors));
    socket = descriptors[0];
    errors = descriptors[1];
    return true;
}

// In the copy: its own socket and standard error in place, nothing else of the template's open.
void BecomeACopy(pid_t caller, int socket, int errors)
{
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != caller)
        _exit(0);
    prctl(PR_SET_NAME, "BrelvoEngineVet", 0, 0, 0);
    if (dup2(socket, vetting::kSocket) < 0 || dup2(errors, STDERR_FILENO) < 0)
        _exit(0);
    syscall(SYS_close_range, vetting::kSocket + 1, UINT_MAX, 0);
}

}  // namespace

void Serve(pid_t caller)
{
    prctl(PR_SET_NAME, kName, 0, 0, 0);
    if (!WriteExactly(&vetting::kGreeting, sizeof(vetting::kGreeting)))
        _exit(0);
    for (;;) {
        int socket = -1;
        int errors = -1;
        if (!ReceiveRequest(socket, errors))
            _exit(0);
        // The copy's parent is the library's thread that started the template, as the template's is.
        const long copy = syscall(SYS_clone, CLONE_PARENT | SIGCHLD, nullptr, nullptr, nullptr, nullptr);
        if (copy == 0) {
            BecomeACopy(caller, socket, errors);
            return;
        }
        close(socket);
        close(errors);
        const std::int32_t answer = copy > 0 ? static_cast<std::int32_t>(copy) : -1;
        if (!WriteExactly(&answer, sizeof(answer)))
            _exit(0);
    }
}

}  // namespace brelvo::vetter_template
