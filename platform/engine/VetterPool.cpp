#include "VetterPool.h"

#include "SharedState.h"
#include "VetterProtocol.h"
#include "VettingBudget.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

extern char** environ;

namespace brelvo {

std::function<void(pid_t vetter)> g_afterRequestTakenForTests;

namespace {

using vetting::Clock;
using vetting::Receive;
using vetting::Send;

constexpr std::size_t kIdleVettersKept = 2;
// A vetter's start, before any request's budget runs: generous, for loaded machines.
constexpr std::chrono::seconds kStartTime{30};
// An idle vetter takes a request at once; one that does not is replaced rather than waited for.
constexpr std::chrono::seconds kIdleVetterTakes{5};
// A vetter whose socket closed is ending: generous, as tearing down a large one takes a moment.
constexpr std::chrono::seconds kEndingTakes{10};

constexpr char kVetterFileName[] = "BrelvoEngineVetter";
const char kLocationAnchor = 0;

// The helper lies beside what holds this code: the library, or a program that links the engine's core.
std::string FindVetter()
{
    Dl_info info{};
    link_map* holder = nullptr;
    std::string holderPath = "/proc/self/exe";  // the main program, which the loader knows only by argv[0]
    if (dladdr1(&kLocationAnchor, &info, reinterpret_cast<void**>(&holder), RTLD_DL_LINKMAP) && holder &&
        holder->l_name && *holder->l_name)
        holderPath = holder->l_name;
    char resolved[PATH_MAX];
    if (!realpath(holderPath.c_str(), resolved))
        return {};
    const std::string path(resolved);
    return path.substr(0, path.rfind('/') + 1) + kVetterFileName;
}

// Found as the library loads, before the program can change its working folder; never destroyed, so
// a thread still vetting while the process exits finds it.
const std::string* const g_vetterPath = new std::string(FindVetter());

struct Vetter {
    pid_t pid = -1;
    int socket = -1;
    pid_t starter = -1;  // a child forked from the starter leaves the vetter alone
};

struct Idle {
    std::mutex lock;
    std::vector<Vetter> vetters;
};

// A forked child keeps no vetter of its parent's: it closes its copies of their sockets and never
// signals them.
void ForgetVetters(Idle& idle)
{
    for (const Vetter& vetter : idle.vetters)
        close(vetter.socket);
    idle.vetters.clear();
}

Idle& IdleVetters() { return SharedState<Idle, ForgetVetters>(); }

void Discard(Vetter& vetter)
{
    if (vetter.socket >= 0)
        close(vetter.socket);
    if (vetter.pid > 0 && vetter.starter == getpid()) {
        kill(vetter.pid, SIGKILL);
        while (waitpid(vetter.pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    vetter = {};
}

// The caller's environment, with glibc asked to back the vetter's heap with huge pages where the
// system allows: a vetter builds a whole document's objects at once, and faulting them in page by
// page costs more than reading them.
std::vector<std::string> VetterEnvironment()
{
    constexpr std::string_view kTunables = "GLIBC_TUNABLES=";
    std::string tunables = "GLIBC_TUNABLES=glibc.malloc.hugetlb=1";
    std::vector<std::string> environment;
    for (char** entry = environ; entry && *entry; ++entry) {
        const std::string_view text(*entry);
        if (text.substr(0, kTunables.size()) == kTunables)
            tunables.append(":").append(text.substr(kTunables.size()));  // the caller's own come later and win
        else
            environment.emplace_back(text);
    }
    environment.push_back(tunables);
    return environment;
}

// posix_spawn, never a bare fork of a caller that may run many threads. The vetter gets its socket at
// a fixed descriptor and nothing else the caller has open; standard output goes nowhere, standard
// error stays (so sanitizer reports are seen). Its own process group keeps a terminal's Ctrl+C for
// the caller, who decides what to end.
std::optional<Vetter> Start()
{
    const std::string& path = *g_vetterPath;
    int ends[2];
    if (path.empty() || socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
        return std::nullopt;
    FileDescriptor ours(ends[0]);
    FileDescriptor theirs(ends[1]);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    if (posix_spawn_file_actions_init(&actions) != 0)
        return std::nullopt;
    if (posix_spawnattr_init(&attributes) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return std::nullopt;
    }
    sigset_t noSignals, allSignals;
    sigemptyset(&noSignals);
    sigfillset(&allSignals);
    const bool prepared =
        posix_spawn_file_actions_adddup2(&actions, theirs.Get(), vetting::kSocket) == 0 &&
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0) == 0 &&
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0) == 0 &&
        posix_spawn_file_actions_addclosefrom_np(&actions, vetting::kSocket + 1) == 0 &&
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF |
                                                  POSIX_SPAWN_SETPGROUP) == 0 &&
        posix_spawnattr_setsigmask(&attributes, &noSignals) == 0 &&
        posix_spawnattr_setsigdefault(&attributes, &allSignals) == 0 &&
        posix_spawnattr_setpgroup(&attributes, 0) == 0;
    std::string program = path;
    std::string caller = std::to_string(getpid());
    char* arguments[] = {program.data(), caller.data(), nullptr};
    std::vector<std::string> environment = VetterEnvironment();
    std::vector<char*> variables;
    for (std::string& variable : environment)
        variables.push_back(variable.data());
    variables.push_back(nullptr);
    pid_t pid = -1;
    const int started =
        prepared ? posix_spawn(&pid, program.c_str(), &actions, &attributes, arguments, variables.data()) : -1;
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    theirs = FileDescriptor();
    if (started != 0)
        return std::nullopt;

    Vetter vetter{pid, ours.Release(), getpid()};
    const int flags = fcntl(vetter.socket, F_GETFL);
    std::uint32_t greeting = 0;
    if (flags < 0 || fcntl(vetter.socket, F_SETFL, flags | O_NONBLOCK) != 0 ||
        !Receive(vetter.socket, &greeting, sizeof(greeting), Clock::now() + kStartTime) ||
        greeting != vetting::kGreeting) {
        Discard(vetter);
        return std::nullopt;
    }
    return vetter;
}

std::optional<Vetter> TakeIdle()
{
    Idle& idle = IdleVetters();
    for (;;) {
        Vetter vetter;
        {
            std::lock_guard lock(idle.lock);
            if (idle.vetters.empty())
                return std::nullopt;
            vetter = idle.vetters.back();
            idle.vetters.pop_back();
        }
        // An idle vetter has nothing to say: a readable socket means it ended.
        pollfd entry{vetter.socket, POLLIN, 0};
        if (poll(&entry, 1, 0) == 0)
            return vetter;
        Discard(vetter);
    }
}

void GiveBack(Vetter& vetter)
{
    Idle& idle = IdleVetters();
    {
        std::lock_guard lock(idle.lock);
        if (idle.vetters.size() < kIdleVettersKept && vetter.starter == getpid()) {
            idle.vetters.push_back(vetter);
            return;
        }
    }
    Discard(vetter);
}

bool IsOpeningCode(int code)
{
    return code == 0 || code == kCannotRead || code == kPasswordNeeded || code == kDamaged || code == kNoSuchFile;
}

enum class Reply { Answered, NotTaken, Lost };

struct Exchanged {
    Reply reply = Reply::Lost;
    VetterVerdict verdict{};
    bool vetterEnds = false;  // it ran out of its budget
    bool peerEnded = false;   // its socket closed before the deadline: the vetter ended
    Clock::time_point deadline{};
};

// How a vetter that ended with the request unanswered ended. Killed by a SIGKILL the library did not
// send, as the kernel's OOM killer sends when memory runs short around it, it is no fault of the
// input's: not enough memory was free to check it now (414). Anything else, a crash, SIGSYS from its
// confinement, SIGXCPU at the end of its processor time, the input is what it could not get through
// (409). Collects the vetter once it ended; one whose socket closed but that lives on is stalled.
int EndingCode(Vetter& vetter, Clock::time_point deadline)
{
    deadline = std::min(deadline, Clock::now() + kEndingTakes);
    int status = 0;
    auto pause = std::chrono::microseconds(50);
    for (;;) {
        const pid_t ended = waitpid(vetter.pid, &status, WNOHANG);
        if (ended == vetter.pid)
            break;
        if ((ended < 0 && errno != EINTR) || Clock::now() >= deadline)
            return kDamaged;
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::microseconds(20'000));
    }
    vetter.pid = -1;  // collected: nothing is left to end
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL ? kMemoryBusy : kDamaged;
}

Exchanged Exchange(const Vetter& vetter, bool wasIdle, const VetterInput& input, const std::string& password)
{
    const VettingBudget& budget = input.budget;
    const Clock::time_point start = Clock::now();
    const Clock::time_point deadline = start + budget.wallTime;
    const Clock::time_point takenBy = wasIdle ? std::min(deadline, start + kIdleVetterTakes) : deadline;
    vetting::Request request;
    request.passwordBytes = static_cast<std::uint32_t>(std::min<std::size_t>(password.size(), UINT32_MAX));
    request.memoryBytes = budget.memoryBytes;
    request.cpuSeconds = static_cast<std::uint64_t>(std::chrono::ceil<std::chrono::seconds>(budget.cpuTime).count());
    request.carriedBytes = input.carried.data ? input.carried.size : 0;
    const std::string message = vetting::Message(request, std::string_view(password).substr(0, request.passwordBytes));
    std::uint32_t taken = 0;
    Exchanged exchanged;
    exchanged.deadline = deadline;
    // Whether a send or receive that failed did so because the vetter ended, not for want of time.
    auto ended = [&](bool succeeded) {
        exchanged.peerEnded = !succeeded && Clock::now() < deadline;
        return !succeeded;
    };
    if (ended(Send(vetter.socket, message.data(), message.size(), input.descriptor, takenBy) == message.size() &&
              Receive(vetter.socket, &taken, sizeof(taken), takenBy)) ||
        taken != vetting::kTaken) {
        exchanged.reply = Reply::NotTaken;
        return exchanged;
    }
    if (g_afterRequestTakenForTests)
        g_afterRequestTakenForTests(vetter.pid);
    if (request.carriedBytes > 0 &&
        ended(Send(vetter.socket, input.carried.data.get(), request.carriedBytes, -1, deadline) == request.carriedBytes))
        return exchanged;
    vetting::Answer answer;
    if (ended(Receive(vetter.socket, &answer, sizeof(answer), deadline)) || answer.mark != vetting::kAnswerMark ||
        !IsOpeningCode(answer.code) || answer.describedBytes > budget.memoryBytes)
        return exchanged;
    exchanged.verdict.code = answer.code;
    exchanged.vetterEnds = answer.ending != 0;
    if (answer.describedBytes > 0) {
        std::string described(answer.describedBytes, '\0');
        if (ended(Receive(vetter.socket, described.data(), described.size(), deadline)) ||
            !(exchanged.verdict.description = vetting::UnpackDescription(described)))
            return exchanged;
    }
    exchanged.reply = Reply::Answered;
    return exchanged;
}

}  // namespace

VetterVerdict AskVetter(const VetterInput& input, const std::string& passwordUtf8)
{
    for (;;) {
        std::optional<Vetter> vetter = TakeIdle();
        const bool wasIdle = vetter.has_value();
        if (!wasIdle)
            vetter = Start();
        if (!vetter)
            return VetterVerdict{kCannotRead};
        Exchanged exchanged = Exchange(*vetter, wasIdle, input, passwordUtf8);
        switch (exchanged.reply) {
        case Reply::Answered:
            if (exchanged.vetterEnds)
                Discard(*vetter);
            else
                GiveBack(*vetter);
            return std::move(exchanged.verdict);
        case Reply::NotTaken:
            if (wasIdle) {
                Discard(*vetter);
                continue;  // it ended or stalled while idle; the next one takes the request
            }
            break;
        case Reply::Lost:
            break;
        }
        // Ended, out of time or answering nonsense.
        const int code = exchanged.peerEnded ? EndingCode(*vetter, exchanged.deadline) : kDamaged;
        Discard(*vetter);
        return VetterVerdict{code};
    }
}

}  // namespace brelvo
