// BrelvoEngineVetter: reads inputs whole for the engine library, each under the memory and time budget
// its request carries, in a process the limits may stop without harm to the library's caller.
// Started by the library with its socket at descriptor 3 and the caller's process id as argument;
// ends when the socket closes or the caller's process ends.
#include "FrozenBytes.h"
#include "ProcessMemory.h"
#include "VetterConfinement.h"
#include "VetterHooks.h"
#include "VetterProtocol.h"
#include "VetterReading.h"
#include "VetterTemplate.h"
#include "VettingBudget.h"

#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

#ifdef __SANITIZE_ADDRESS__
#include <atomic>
#include <chrono>
#include <thread>

// A sanitized build reserves terabytes of address space, so the heap the vetter allocated is what
// its budget bounds; the sanitizer's own memory is a share of that heap and a small quarantine. No
// limit on resident memory is asked of the runtime, which would watch it from a thread of its own:
// the vetters' template must have no thread but its main one when it is copied. The vetter ends with
// _exit, so there is no leak check to make.
extern "C" const char* __asan_default_options() { return "quarantine_size_mb=16:detect_leaks=0"; }
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
constexpr bool kAddressSpaceBoundsMemory = false;

namespace {
std::atomic<std::uint64_t> g_heapLimit{0};  // 0 while no request is in hand
}  // namespace
#else
constexpr bool kAddressSpaceBoundsMemory = true;
#endif

namespace {

using namespace brelvo;

constexpr int kIdleBeforeTrim = 1000;  // ms
constexpr std::uint64_t kKeptAfterRequest = std::uint64_t{64} << 20;

// What running out of the request's budget says: that the input needs more memory than there is,
// where memory, or the caller's own hard limit on address space, cut the budget below its input's;
// else that the input is damaged, as only a crafted one needs more than the budget for its size.
int g_outOfBudget = kDamaged;

std::mutex g_answering;
bool g_answered = false;  // the request in hand has its answer

bool ReadExactly(void* data, std::size_t size)
{
    return vetting::Receive(vetting::kSocket, data, size, vetting::kNoDeadline);
}

bool WriteExactly(const void* data, std::size_t size)
{
    return vetting::Send(vetting::kSocket, data, size, -1, vetting::kNoDeadline) == size;
}

// Sends the answer to the request in hand unless it has one already: the reading's, or that the
// budget ran out, which a sanitized build's heap watch finds on a thread of its own.
bool SendAnswer(const void* message, std::size_t size)
{
    std::lock_guard hold(g_answering);
    if (g_answered)
        return false;
    g_answered = true;
    return WriteExactly(message, size);
}

bool AnswerOutOfBudget()
{
    vetting::Answer answer;
    answer.code = g_outOfBudget;
    answer.ending = 1;
    return SendAnswer(&answer, sizeof(answer));
}

// Under the request's limit a failed allocation means the budget is spent: the input is refused at
// once, and the vetter ends, rather than trusting the failure to reach the top (libqpdf turns some
// failures while reading an object into a warning and reads on).
void RanOutOfBudget()
{
    AnswerOutOfBudget();
    _exit(0);
}

#ifdef __SANITIZE_ADDRESS__
// Ends the vetter the same way once a request's heap passes its budget. Between requests it sleeps on
// the limit, so an idle vetter uses no processor time.
void WatchHeap()
{
    for (;;) {
        g_heapLimit.wait(0);
        const std::uint64_t limit = g_heapLimit.load();
        if (limit && __sanitizer_get_current_allocated_bytes() > limit && AnswerOutOfBudget())
            _exit(0);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}
#endif

// A request's fixed part and the input's descriptor, which comes with its first byte unless the
// input's bytes are carried; the password, and then those bytes, follow.
bool ReceiveRequest(vetting::Request& request, FileDescriptor& input)
{
    iovec part{&request, sizeof(request)};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    message.msg_control = control;
    message.msg_controllen = sizeof(control);
    ssize_t received = -1;
    do {
        received = recvmsg(vetting::kSocket, &message, MSG_CMSG_CLOEXEC);
    } while (received < 0 && errno == EINTR);
    if (received <= 0)
        return false;
    for (cmsghdr* header = CMSG_FIRSTHDR(&message); header; header = CMSG_NXTHDR(&message, header)) {
        if (header->cmsg_level == SOL_SOCKET && header->cmsg_type == SCM_RIGHTS &&
            header->cmsg_len == CMSG_LEN(sizeof(int))) {
            int descriptor = -1;
            std::memcpy(&descriptor, CMSG_DATA(header), sizeof(int));
            input = FileDescriptor(descriptor);
        }
    }
    const auto got = static_cast<std::size_t>(received);
    if ((message.msg_flags & MSG_CTRUNC) || !ReadExactly(reinterpret_cast<char*>(&request) + got, sizeof(request) - got))
        return false;
    if (request.mark == vetting::kAskGivenBack)
        return input.Get() < 0 && request.passwordBytes == 0 && request.carriedBytes == 0;
    return request.mark == vetting::kRequestMark && (input.Get() >= 0) == (request.carriedBytes == 0);
}

// The input's bytes, carried after the password; the memory for them is within the request's limit.
FrozenBytes ReceiveCarried(std::uint64_t size)
{
    std::shared_ptr<unsigned char[]> bytes(new unsigned char[size]);
    if (!ReadExactly(bytes.get(), size))
        _exit(0);
    FrozenBytes carried;
    carried.data = std::shared_ptr<const unsigned char>(bytes, bytes.get());
    carried.size = size;
    return carried;
}

// Where memory runs short, the kernel then ends the vetter rather than its caller, and the library
// answers that not enough memory was free to check the input (414). Only while the vetter is
// dumpable are its /proc files its own: a user other than root may write this one only then.
void OfferToTheOomKillerFirst()
{
    const int score = open("/proc/self/oom_score_adj", O_WRONLY | O_CLOEXEC);
    if (score < 0)
        return;
    [[maybe_unused]] const ssize_t written = write(score, "1000", 4);
    close(score);
}

// Answers the hard limit, which the soft one cannot pass.
rlim_t SetSoftLimit(int resource, std::uint64_t limit)
{
    rlimit current{};
    if (getrlimit(resource, &current) != 0)
        return RLIM_INFINITY;
    // Below a hard limit on processor time, whose SIGKILL the library would take for one from outside:
    // a vetter out of its time ends by SIGXCPU.
    const rlim_t highest = resource == RLIMIT_CPU && current.rlim_max != RLIM_INFINITY && current.rlim_max > 1
                               ? current.rlim_max - 1
                               : current.rlim_max;
    current.rlim_cur = std::min<rlim_t>(limit, highest);
    setrlimit(resource, &current);
    return current.rlim_max;
}

// Memory for the budget on top of the vetter's size when idle, processor time for the budget on top
// of what it used so far. What an earlier request left free counts against the limit, so it is
// room the request may reuse, never room beyond its budget (the vetter keeps less than any budget).
void LimitTo(const vetting::Request& request, std::uint64_t idleSize)
{
    {
        std::lock_guard hold(g_answering);
        g_answered = false;
    }
    g_outOfBudget = request.memoryCut ? kTooLargeToCheck : kDamaged;
    if (kAddressSpaceBoundsMemory) {
        const std::uint64_t limit = idleSize + request.memoryBytes;
        const rlim_t hard = SetSoftLimit(RLIMIT_AS, limit);
        if (hard != RLIM_INFINITY && hard < limit)
            g_outOfBudget = kTooLargeToCheck;
    }
#ifdef __SANITIZE_ADDRESS__
    g_heapLimit = __sanitizer_get_current_allocated_bytes() + request.memoryBytes;
    g_heapLimit.notify_one();
#endif
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto used = static_cast<std::uint64_t>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) + 1;
    SetSoftLimit(RLIMIT_CPU, used + request.cpuSeconds);
}

void Unlimit()
{
#ifdef __SANITIZE_ADDRESS__
    g_heapLimit = 0;
#endif
    SetSoftLimit(RLIMIT_AS, RLIM_INFINITY);
    SetSoftLimit(RLIMIT_CPU, RLIM_INFINITY);
}

}  // namespace

int main(int argc, char** argv)
{
    const bool isTemplate = argc == 3 && std::strcmp(argv[2], vetter_template::kArgument) == 0;
    if (argc != 2 && !isTemplate)
        return 2;
    // Ends with the caller's process, however that ends and whatever this one does later: the signal
    // comes when the thread that started this process ends, and the library starts vetters on a
    // thread that lives as long as its process.
    const auto caller = static_cast<pid_t>(std::strtol(argv[1], nullptr, 10));
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != caller)
        _exit(0);
    const rlimit noCoreFiles{0, 0};
    setrlimit(RLIMIT_CORE, &noCoreFiles);
    OfferToTheOomKillerFirst();
    // Other processes of the user may then open none of its descriptors through /proc, unless they
    // may trace it anyway.
    prctl(PR_SET_DUMPABLE, 0);
    // A copy of the template goes on from here, as a vetter started itself would.
    if (isTemplate)
        vetter_template::Serve(caller);
    // Where the kernel has no filters, the read-only descriptors the vetter gets still stand.
    KeepMemoryFileOpen();
    ConfineVetter();
    std::set_new_handler(RanOutOfBudget);
#ifdef __SANITIZE_ADDRESS__
    std::thread(WatchHeap).detach();
#endif
    vetter_hooks::Confined();

    const std::uint64_t idleSize = AddressSpaceBytes();
    if (!WriteExactly(&vetting::kGreeting, sizeof(vetting::kGreeting)))
        _exit(0);
    for (;;) {
        // Memory a request left free serves the next one at once, which spares it faulting its pages
        // in again; a vetter left idle gives it back.
        pollfd socket{vetting::kSocket, POLLIN, 0};
        if (poll(&socket, 1, kIdleBeforeTrim) == 0)
            malloc_trim(0);
        vetting::Request request;
        FileDescriptor input;
        if (!ReceiveRequest(request, input))
            _exit(0);
        if (request.mark == vetting::kAskGivenBack) {
            if (!WriteExactly(&vetting::kGivenBack, sizeof(vetting::kGivenBack)))
                _exit(0);
            continue;
        }
        if (!WriteExactly(&vetting::kTaken, sizeof(vetting::kTaken)))
            _exit(0);
        vetter_hooks::RequestTaken();
        LimitTo(request, idleSize);
        std::string password(request.passwordBytes, '\0');
        if (!ReadExactly(password.data(), password.size()))
            _exit(0);
        {
            const WholeReading reading = request.carriedBytes > 0
                                             ? ReadWholeDocument(ReceiveCarried(request.carriedBytes), password)
                                             : ReadWholeDocument(std::move(input), password);
            std::string description = reading.description ? vetting::PackDescription(*reading.description) : "";
            if (description.size() > vetting::kLongestDescription)
                description.clear();  // the library describes the document itself
            vetting::Answer answer;
            answer.code = reading.code;
            answer.describedBytes = static_cast<std::uint32_t>(description.size());
            const std::string message = vetting::Message(answer, description);
            vetter_hooks::BeforeAnswer();
            if (!SendAnswer(message.data(), message.size()))
                _exit(0);
        }  // the caller goes on while the document is freed
        vetter_hooks::Answered();
        input = FileDescriptor();
        Unlimit();
        if (kAddressSpaceBoundsMemory && AddressSpaceBytes() > idleSize + kKeptAfterRequest) {
            malloc_trim(0);
            // Freed but kept (scattered through the heap), it would be room beyond a small file's budget.
            if (AddressSpaceBytes() > idleSize + kSmallestMemoryBudget)
                _exit(0);
        }
    }
}
