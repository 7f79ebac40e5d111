// The vetter of the engine's tests: the vetter itself, but acting as one that its input took over
// would, at the point and in the way that BRELVO_VETTER_ATTACK names; without it, the vetter as it is.
#include "VetterHooks.h"
#include "VetterProtocol.h"

#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

namespace {

bool Attacks(const char* attack)
{
    const char* named = std::getenv("BRELVO_VETTER_ATTACK");
    return named && std::strcmp(named, attack) == 0;
}

[[noreturn]] void StayForever()
{
    for (;;) {
        timespec hour{3600, 0};
        nanosleep(&hour, nullptr);
    }
}

void Write(int descriptor, const std::string& bytes)
{
    [[maybe_unused]] const ssize_t written = write(descriptor, bytes.data(), bytes.size());
}

}  // namespace

namespace brelvo::vetter_hooks {

void Confined() {}

// Escape sequences that set a terminal's title, colour its text and make it type a reply into the
// user's input, then far more than anyone would read; then it ends, for its caller to collect it.
// Or it closes its socket and lives on.
void RequestTaken()
{
    if (Attacks("write-standard-streams")) {
        const std::string escapes = "\x1b]0;taken over\x07\x1b[31mred\x1b[0m\x1b[6n\n";
        for (const int descriptor : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO})
            Write(descriptor, escapes);
        const std::string lines(1 << 20, 'x');
        for (int i = 0; i < 64; ++i)
            Write(STDERR_FILENO, lines);
        _exit(3);
    }
    if (Attacks("close-socket-and-live")) {
        close(vetting::kSocket);
        StayForever();
    }
}

// A description announced far larger than any is, of which a few bytes come.
void BeforeAnswer()
{
    if (!Attacks("announce-huge-description"))
        return;
    vetting::Answer answer;
    answer.describedBytes = UINT32_MAX;
    const std::string message = vetting::Message(answer, "a few bytes");
    vetting::Send(vetting::kSocket, message.data(), message.size(), -1, vetting::kNoDeadline);
    StayForever();
}

// Never gives the request's memory back, nor ends: it ignores the signal that once ended vetters with
// their caller, blocks every signal it can and reads its socket no more.
void Answered()
{
    if (!Attacks("stop-after-answering"))
        return;
    signal(SIGHUP, SIG_IGN);
    sigset_t all;
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, nullptr);
    StayForever();
}

}  // namespace brelvo::vetter_hooks
