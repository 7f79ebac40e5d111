#include "VetterProcess.h"

#include "KeeperThread.h"
#include "MemoryLedger.h"
#include "SharedState.h"
#include "VetterTemplate.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <mutex>
#include <cstdio>
#include <string_view>
#include <thread>
#include <vector>

extern char** environ;

namespace brelvo {

std::string g_vetterProgramForTests;
std::function<void(pid_t vetter)> g_afterVetterStartedForTests;

namespace {

using vetting::Clock;

// A vetter whose socket closed is ending: generous, as tearing down a large one takes a moment.
constexpr std::chrono::seconds kEndingTakes{10};
// All a vetter may write to its standard error: glibc's last words, a sanitizer's report.
constexpr off_t kErrorsBytes = 64 * 1024;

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

// A memory file the vetter may fill but never grow: what it writes to its standard error costs at
// most that much, and reaches no terminal of the user's. None where the process may not write a file
// that large (a file-size limit, whose signal would end it).
FileDescriptor ErrorsFile()
{
    rlimit fileSize{};
    if (getrlimit(RLIMIT_FSIZE, &fileSize) != 0 ||
        (fileSize.rlim_cur != RLIM_INFINITY && fileSize.rlim_cur < static_cast<rlim_t>(kErrorsBytes)))
        return {};
    FileDescriptor file(memfd_create("brelvo-vetter-errors", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    if (file.Get() < 0 || ftruncate(file.Get(), kErrorsBytes) != 0 ||
        fcntl(file.Get(), F_ADD_SEALS, F_SEAL_GROW | F_SEAL_SHRINK | F_SEAL_SEAL) != 0)
        return {};
    return file;
}

// The descriptor the kernel tells a child's end through; -1 where it has none (before Linux 5.3).
int HandleOf(pid_t child) { return static_cast<int>(syscall(SYS_pidfd_open, child, 0)); }

void Close(int& descriptor)
{
    if (descriptor >= 0)
        close(descriptor);
    descriptor = -1;
}

// What the vetter wrote to its standard error, printable ASCII as it is and every other byte as \xNN.
void ReportErrors(const Vetter& vetter)
{
    if (vetter.errors < 0 || lseek(vetter.errors, 0, SEEK_DATA) < 0)  // nothing written
        return;
    std::string written(static_cast<std::size_t>(kErrorsBytes), '\0');
    const ssize_t got = pread(vetter.errors, written.data(), written.size(), 0);
    written.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    while (!written.empty() && written.back() == '\0')
        written.pop_back();
    if (written.empty())
        return;
    const std::string mark = std::string(kVetterFileName) + " " + std::to_string(vetter.pid) + ": ";
    std::string report = mark;
    for (std::size_t i = 0; i < written.size(); ++i) {
        const auto byte = static_cast<unsigned char>(written[i]);
        if (byte == '\n') {
            report += i + 1 < written.size() ? "\n" + mark : "\n";
        } else if (byte >= 0x20 && byte < 0x7F && byte != '\\') {
            report += static_cast<char>(byte);
        } else {
            char escaped[5];
            std::snprintf(escaped, sizeof(escaped), "\\x%02x", byte);
            report += escaped;
        }
    }
    if (report.back() != '\n')
        report += '\n';
    for (std::size_t sent = 0; sent < report.size();) {
        const ssize_t now = write(STDERR_FILENO, report.data() + sent, report.size() - sent);
        if (now <= 0 && errno != EINTR)
            return;
        sent += now > 0 ? static_cast<std::size_t>(now) : 0;
    }
}

// Not yet collected, and not a forked child's copy of its parent's.
bool IsOurs(const Vetter& vetter) { return vetter.pid > 0 && !vetter.collected && vetter.starter == getpid(); }

// Waits until the vetter has ended or the deadline passed; its status once it ended.
std::optional<int> WaitForEnd(Vetter& vetter, Clock::time_point deadline)
{
    auto pause = std::chrono::microseconds(50);
    for (;;) {
        int status = 0;
        const pid_t ended = waitpid(vetter.pid, &status, WNOHANG);
        if (ended == vetter.pid) {
            vetter.collected = true;  // nothing is left to end
            return status;
        }
        if ((ended < 0 && errno != EINTR) || Clock::now() >= deadline)
            return std::nullopt;
        if (vetter.handle >= 0) {
            pollfd entry{vetter.handle, POLLIN, 0};
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
            poll(&entry, 1, static_cast<int>(std::clamp<decltype(left)>(left, 0, INT_MAX)));
        } else {
            std::this_thread::sleep_for(pause);
            pause = std::min(pause * 2, std::chrono::microseconds(20'000));
        }
    }
}

// posix_spawn, never a bare fork of a caller that may run many threads, and on the keeper thread, so
// that the vetter's parent-death signal comes only when the process ends. The vetter gets its socket
// at a fixed descriptor and nothing else the caller has open; standard input and output go nowhere,
// standard error to a memory file of its own. Its own process group keeps a terminal's Ctrl+C for
// the caller, who decides what to end.
std::optional<pid_t> Spawn(std::string program, bool asTemplate, int socket, int errors)
{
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
        posix_spawn_file_actions_adddup2(&actions, socket, vetting::kSocket) == 0 &&
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0) == 0 &&
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0) == 0 &&
        (errors >= 0 ? posix_spawn_file_actions_adddup2(&actions, errors, STDERR_FILENO)
                     : posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0)) == 0 &&
        posix_spawn_file_actions_addclosefrom_np(&actions, vetting::kSocket + 1) == 0 &&
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF |
                                                  POSIX_SPAWN_SETPGROUP) == 0 &&
        posix_spawnattr_setsigmask(&attributes, &noSignals) == 0 &&
        posix_spawnattr_setsigdefault(&attributes, &allSignals) == 0 &&
        posix_spawnattr_setpgroup(&attributes, 0) == 0;
    std::string caller = std::to_string(getpid());
    std::string role = vetter_template::kArgument;
    char* arguments[] = {program.data(), caller.data(), asTemplate ? role.data() : nullptr, nullptr};
    std::vector<std::string> environment = VetterEnvironment();
    std::vector<char*> variables;
    for (std::string& variable : environment)
        variables.push_back(variable.data());
    variables.push_back(nullptr);
    pid_t pid = -1;
    int started = -1;
    if (prepared) {
        keeper::Run([&] {
            started = posix_spawn(&pid, program.c_str(), &actions, &attributes, arguments, variables.data());
        });
    }
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return started == 0 ? std::optional<pid_t>(pid) : std::nullopt;
}

// The two ends of a vetter's socket: the library's, which never blocks, and the vetter's.
std::optional<std::pair<FileDescriptor, FileDescriptor>> SocketEnds()
{
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
        return std::nullopt;
    FileDescriptor ours(ends[0]);
    FileDescriptor theirs(ends[1]);
    const int flags = fcntl(ours.Get(), F_GETFL);
    if (flags < 0 || fcntl(ours.Get(), F_SETFL, flags | O_NONBLOCK) != 0)
        return std::nullopt;
    return std::pair{std::move(ours), std::move(theirs)};
}

struct Template {
    std::mutex lock;
    std::optional<Vetter> vetter;  // started from the program below, when there is one
    std::string program;
};

// A forked child has no template of its own: it closes its copies of its parent's descriptors.
void ForgetTemplate(Template& held)
{
    if (held.vetter) {
        for (const int descriptor : {held.vetter->socket, held.vetter->handle, held.vetter->errors})
            if (descriptor >= 0)
                close(descriptor);
    }
    held.vetter.reset();
}

Template& TheTemplate() { return SharedState<Template, ForgetTemplate>(); }

// The template of the program, started on need; none where it cannot be.
Vetter* TemplateOf(Template& held, const std::string& program)
{
    if (held.vetter && held.program != program) {
        EndNow(*held.vetter);
        held.vetter.reset();
    }
    if (held.vetter)
        return &*held.vetter;
    auto ends = SocketEnds();
    FileDescriptor errors = ErrorsFile();
    const std::optional<pid_t> pid = ends ? Spawn(program, true, ends->second.Get(), errors.Get()) : std::nullopt;
    if (!pid)
        return nullptr;
    Vetter started{*pid, ends->first.Release(), HandleOf(*pid), errors.Release(), getpid(), false};
    CountVetter(*pid);
    if (!Greets(started, Clock::now() + kStartTime)) {
        EndNow(started);
        return nullptr;
    }
    held.vetter = started;
    held.program = program;
    return &*held.vetter;
}

// A copy of the template, with the socket and standard error given; none where the template could
// make none, and then the template is ended, to be started anew next time.
std::optional<pid_t> CopyOfTemplate(const std::string& program, int socket, int errors)
{
    Template& held = TheTemplate();
    std::lock_guard hold(held.lock);
    Vetter* templated = TemplateOf(held, program);
    if (!templated)
        return std::nullopt;
    const int descriptors[2] = {socket, errors};
    std::uint8_t copy = vetter_template::kCopy;
    iovec part{&copy, sizeof(copy)};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(descriptors))] = {};
    message.msg_control = control;
    message.msg_controllen = sizeof(control);
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(sizeof(descriptors));
    std::memcpy(CMSG_DATA(header), descriptors, sizeof(descriptors));
    std::int32_t pid = -1;
    if (sendmsg(templated->socket, &message, MSG_NOSIGNAL) == 1 &&
        vetting::Receive(templated->socket, &pid, sizeof(pid), Clock::now() + kStartTime) && pid > 0)
        return pid;
    EndNow(*templated);
    held.vetter.reset();
    return std::nullopt;
}

}  // namespace

std::optional<Vetter> SpawnVetter()
{
    const std::string& program = g_vetterProgramForTests.empty() ? *g_vetterPath : g_vetterProgramForTests;
    auto ends = program.empty() ? std::nullopt : SocketEnds();
    if (!ends)
        return std::nullopt;
    FileDescriptor errors = ErrorsFile();
    // Where no standard error of its own can be had, the copy's goes nowhere.
    FileDescriptor nowhere(errors.Get() >= 0 ? -1 : open("/dev/null", O_WRONLY | O_CLOEXEC));
    std::optional<pid_t> pid =
        CopyOfTemplate(program, ends->second.Get(), errors.Get() >= 0 ? errors.Get() : nowhere.Get());
    if (!pid)
        pid = Spawn(program, false, ends->second.Get(), errors.Get());
    if (!pid)
        return std::nullopt;
    Vetter vetter{*pid, ends->first.Release(), HandleOf(*pid), errors.Release(), getpid(), false};
    CountVetter(*pid);
    if (g_afterVetterStartedForTests)
        g_afterVetterStartedForTests(*pid);
    return vetter;
}

void EndVetterTemplate()
{
    Template& held = TheTemplate();
    std::lock_guard hold(held.lock);
    if (held.vetter)
        EndNow(*held.vetter);
    held.vetter.reset();
}

bool Greets(const Vetter& vetter, Clock::time_point deadline)
{
    std::uint32_t greeting = 0;
    return vetting::Receive(vetter.socket, &greeting, sizeof(greeting), deadline) && greeting == vetting::kGreeting;
}

StartedVetter StartVetter()
{
    std::optional<Vetter> vetter = SpawnVetter();
    if (!vetter)
        return {std::nullopt, kCannotRead};
    const Clock::time_point deadline = Clock::now() + kStartTime;
    if (Greets(*vetter, deadline))
        return {vetter, 0};
    // One that ended before its greeting is answered as one that ended after it.
    const int code = Clock::now() < deadline ? EndingCode(*vetter, deadline) : kDamaged;
    EndNow(*vetter);
    return {std::nullopt, code};
}

int EndingCode(Vetter& vetter, Clock::time_point deadline)
{
    const std::optional<int> status = WaitForEnd(vetter, std::min(deadline, Clock::now() + kEndingTakes));
    return status && WIFSIGNALED(*status) && WTERMSIG(*status) == SIGKILL ? kMemoryBusy : kDamaged;
}

void Kill(const Vetter& vetter)
{
    if (IsOurs(vetter))
        kill(vetter.pid, SIGKILL);
}

void Collect(Vetter& vetter)
{
    if (IsOurs(vetter)) {
        while (waitpid(vetter.pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    if (vetter.pid > 0 && vetter.starter == getpid()) {
        ReportErrors(vetter);
        UncountVetter(vetter.pid);
    }
    Close(vetter.socket);
    Close(vetter.handle);
    Close(vetter.errors);
    vetter = {};
}

void EndNow(Vetter& vetter)
{
    Kill(vetter);
    Collect(vetter);
}

}  // namespace brelvo
