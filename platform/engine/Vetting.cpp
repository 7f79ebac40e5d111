// The library's side of vetting: a few vetter processes kept for the whole process, the exchange with
// them under a deadline, and the files that passed.
#include "Vetting.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

extern char** environ;

namespace brelvo {
namespace {

using vetting::Clock;
using vetting::Receive;
using vetting::Send;

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
constexpr std::size_t kIdleVettersKept = 2;
constexpr std::size_t kPassedFilesKept = 4096;
// A vetter's start, before any request's budget runs: generous, for loaded machines.
constexpr std::chrono::seconds kStartTime{30};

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

// A verdict holds for the bytes as they were when vetted: identity, size and both change times.
using FileIdentity = std::tuple<dev_t, ino_t, off_t, time_t, long, time_t, long>;

FileIdentity IdentityOf(const struct stat& status)
{
    return {status.st_dev,          status.st_ino,          status.st_size,        status.st_mtim.tv_sec,
            status.st_mtim.tv_nsec, status.st_ctim.tv_sec, status.st_ctim.tv_nsec};
}

struct Shared {
    std::mutex lock;
    std::vector<Vetter> idle;
    std::list<FileIdentity> passedByAge;  // most recently used first
    std::map<FileIdentity, std::list<FileIdentity>::iterator> passed;
};

Shared& State();

void LockForFork() { State().lock.lock(); }
void UnlockAfterFork() { State().lock.unlock(); }

// The forked child keeps no vetter of its parent's: it closes its copies of their sockets and never
// signals them.
void ForgetVettersAfterFork()
{
    Shared& state = State();
    for (const Vetter& vetter : state.idle)
        close(vetter.socket);
    state.idle.clear();
    state.lock.unlock();
}

// Never destroyed: vetters may be in use by threads while the process exits.
Shared& State()
{
    static Shared* const state = [] {
        auto* created = new Shared;
        pthread_atfork(LockForFork, UnlockAfterFork, ForgetVettersAfterFork);
        return created;
    }();
    return *state;
}

bool HasPassed(const FileIdentity& identity)
{
    Shared& state = State();
    std::lock_guard lock(state.lock);
    const auto found = state.passed.find(identity);
    if (found == state.passed.end())
        return false;
    state.passedByAge.splice(state.passedByAge.begin(), state.passedByAge, found->second);
    return true;
}

void RememberPassed(const FileIdentity& identity)
{
    Shared& state = State();
    std::lock_guard lock(state.lock);
    if (state.passed.count(identity))
        return;
    state.passedByAge.push_front(identity);
    state.passed.emplace(identity, state.passedByAge.begin());
    if (state.passed.size() > kPassedFilesKept) {
        state.passed.erase(state.passedByAge.back());
        state.passedByAge.pop_back();
    }
}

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

// Waits until the socket is ready, has hung up or failed (which the next call reports), or the deadline
// passes.
bool WaitUntilReady(int socket, short events, Clock::time_point deadline)
{
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            return false;
        pollfd entry{socket, events, 0};
        const int ready = poll(&entry, 1, static_cast<int>(std::min<decltype(left)>(left, INT_MAX)));
        if (ready > 0)
            return true;
        if (ready < 0 && errno != EINTR)
            return false;
    }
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
    Shared& state = State();
    for (;;) {
        Vetter vetter;
        {
            std::lock_guard lock(state.lock);
            if (state.idle.empty())
                return std::nullopt;
            vetter = state.idle.back();
            state.idle.pop_back();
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
    Shared& state = State();
    {
        std::lock_guard lock(state.lock);
        if (state.idle.size() < kIdleVettersKept && vetter.starter == getpid()) {
            state.idle.push_back(vetter);
            return;
        }
    }
    Discard(vetter);
}

struct VettingBudget {
    std::uint64_t memoryBytes = 0;
    std::chrono::milliseconds time{0};
};

// 192 MiB + 64 bytes a byte of file (at most half the machine's memory), 3 s + 2 s a MiB: a file of
// 1 MiB gets 256 MiB and 5 s, and large real documents still open.
VettingBudget BudgetFor(std::uint64_t fileSize)
{
    constexpr std::uint64_t kBaseMemory = vetting::kSmallestMemoryBudget;
    constexpr std::uint64_t kMemoryPerByte = 64;
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGESIZE);
    const std::uint64_t halfMachine = pages > 0 && pageSize > 0
                                          ? static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize) / 2
                                          : UINT64_MAX;
    const std::uint64_t scaled =
        fileSize > (UINT64_MAX - kBaseMemory) / kMemoryPerByte ? UINT64_MAX : kBaseMemory + kMemoryPerByte * fileSize;
    VettingBudget budget;
    budget.memoryBytes = std::min(scaled, halfMachine);
    const std::uint64_t milliseconds = 3000 + fileSize / kMiB * 2000 + fileSize % kMiB * 2000 / kMiB;
    budget.time = std::chrono::milliseconds(static_cast<std::chrono::milliseconds::rep>(
        std::min<std::uint64_t>(milliseconds, std::uint64_t{INT_MAX} * 1000)));
    return budget;
}

bool IsOpeningCode(int code)
{
    return code == 0 || code == kCannotRead || code == kPasswordNeeded || code == kDamaged || code == kNoSuchFile;
}

enum class Reply { Answered, NotTaken, Lost };

struct Verdict {
    int code = 0;
    bool vetterEnds = false;  // it ran out of its budget
    std::optional<AnalysisItems> description{};
};

Reply Exchange(const Vetter& vetter, const InputFile& input, const std::string& password,
               const VettingBudget& budget, Verdict& verdict)
{
    const Clock::time_point deadline = Clock::now() + budget.time;
    vetting::Request request;
    request.passwordBytes = static_cast<std::uint32_t>(std::min<std::size_t>(password.size(), UINT32_MAX));
    request.memoryBytes = budget.memoryBytes;
    request.cpuSeconds = static_cast<std::uint64_t>(std::chrono::ceil<std::chrono::seconds>(budget.time).count());
    std::uint32_t taken = 0;
    if (Send(vetter.socket, &request, sizeof(request), input.descriptor.Get(), deadline) != sizeof(request) ||
        !Receive(vetter.socket, &taken, sizeof(taken), deadline) || taken != vetting::kTaken)
        return Reply::NotTaken;
    vetting::Answer answer;
    if (Send(vetter.socket, password.data(), request.passwordBytes, -1, deadline) != request.passwordBytes ||
        !Receive(vetter.socket, &answer, sizeof(answer), deadline) || answer.mark != vetting::kAnswerMark ||
        !IsOpeningCode(answer.code) || answer.describedBytes > budget.memoryBytes)
        return Reply::Lost;
    verdict.code = answer.code;
    verdict.vetterEnds = answer.ending != 0;
    if (answer.describedBytes > 0) {
        std::string described(answer.describedBytes, '\0');
        if (!Receive(vetter.socket, described.data(), described.size(), deadline) ||
            !(verdict.description = vetting::UnpackDescription(described)))
            return Reply::Lost;
    }
    return Reply::Answered;
}

Verdict AskVetter(const InputFile& input, const std::string& password)
{
    const VettingBudget budget = BudgetFor(static_cast<std::uint64_t>(input.status.st_size));
    for (;;) {
        std::optional<Vetter> vetter = TakeIdle();
        const bool kept = vetter.has_value();
        if (!kept)
            vetter = Start();
        if (!vetter)
            return Verdict{kCannotRead};
        Verdict verdict;
        switch (Exchange(*vetter, input, password, budget, verdict)) {
        case Reply::Answered:
            if (verdict.vetterEnds)
                Discard(*vetter);
            else
                GiveBack(*vetter);
            return verdict;
        case Reply::NotTaken:
            Discard(*vetter);
            if (kept)
                continue;  // it ended or stalled while idle; the next one takes the request
            return Verdict{kDamaged};
        case Reply::Lost:
            break;
        }
        // Killed, crashed, out of time or answering nonsense: the input is what it could not get through.
        Discard(*vetter);
        return Verdict{kDamaged};
    }
}

}  // namespace

namespace vetting {

std::size_t Send(int socket, const void* data, std::size_t size, int descriptor, Clock::time_point deadline)
{
    const char* bytes = static_cast<const char*>(data);
    std::size_t sent = 0;
    while (sent < size) {
        iovec part{const_cast<char*>(bytes + sent), size - sent};
        msghdr message{};
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
        if (sent == 0 && descriptor >= 0) {
            message.msg_control = control;
            message.msg_controllen = sizeof(control);
            cmsghdr* header = CMSG_FIRSTHDR(&message);
            header->cmsg_level = SOL_SOCKET;
            header->cmsg_type = SCM_RIGHTS;
            header->cmsg_len = CMSG_LEN(sizeof(int));
            std::memcpy(CMSG_DATA(header), &descriptor, sizeof(int));
        }
        // MSG_NOSIGNAL: a peer that ended must not raise SIGPIPE in a caller that does not ignore it.
        const ssize_t now = sendmsg(socket, &message, MSG_NOSIGNAL);
        if (now > 0)
            sent += static_cast<std::size_t>(now);
        else if (now < 0 && errno == EINTR)
            continue;
        else if (!(now < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && WaitUntilReady(socket, POLLOUT, deadline)))
            break;
    }
    return sent;
}

std::string PackDescription(const AnalysisItems& items)
{
    std::string packed;
    for (const std::u16string& item : items) {
        const auto length = static_cast<std::uint32_t>(item.size());
        packed.append(reinterpret_cast<const char*>(&length), sizeof(length));
        packed.append(reinterpret_cast<const char*>(item.data()), item.size() * sizeof(char16_t));
    }
    return packed;
}

std::optional<AnalysisItems> UnpackDescription(std::string_view bytes)
{
    AnalysisItems items;
    for (std::u16string& item : items) {
        std::uint32_t length = 0;
        if (bytes.size() < sizeof(length))
            return std::nullopt;
        std::memcpy(&length, bytes.data(), sizeof(length));
        bytes.remove_prefix(sizeof(length));
        if (bytes.size() / sizeof(char16_t) < length)
            return std::nullopt;
        item.resize(length);
        std::memcpy(item.data(), bytes.data(), length * sizeof(char16_t));
        bytes.remove_prefix(length * sizeof(char16_t));
    }
    if (!bytes.empty())
        return std::nullopt;
    return items;
}

bool Receive(int socket, void* data, std::size_t size, Clock::time_point deadline)
{
    char* bytes = static_cast<char*>(data);
    std::size_t received = 0;
    while (received < size) {
        const ssize_t now = recv(socket, bytes + received, size - received, 0);
        if (now > 0)
            received += static_cast<std::size_t>(now);
        else if (now < 0 && errno == EINTR)
            continue;
        else if (!(now < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && WaitUntilReady(socket, POLLIN, deadline)))
            return false;
    }
    return true;
}

}  // namespace vetting

std::optional<AnalysisItems> VetInput(const InputFile& input, const std::string& passwordUtf8)
{
#ifdef BRELVO_ENGINE_VET_IN_PROCESS
    // For fuzzing: libFuzzer sees coverage, and bounds memory and time itself, only in its own process.
    WholeReading reading = ReadWholeDocument(input.descriptor.Get(), passwordUtf8);
    if (reading.code)
        throw EngineError{reading.code};
    return std::move(reading.description);
#endif
    const FileIdentity identity = IdentityOf(input.status);
    if (HasPassed(identity))
        return std::nullopt;
    Verdict verdict = AskVetter(input, passwordUtf8);
    if (verdict.code)
        throw EngineError{verdict.code};
    RememberPassed(identity);
    return std::move(verdict.description);
}

}  // namespace brelvo
