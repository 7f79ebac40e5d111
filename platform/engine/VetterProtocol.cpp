/*
 * Frames what library and vetter exchange: a request or answer is the raw bytes of its fixed
 * struct followed by a tail, and analysis items cross as length-prefixed UTF-16 strings. Send,
 * Receive and ReceiveText move bytes in loops that survive partial transfers: EINTR retries at
 * once, EAGAIN or EWOULDBLOCK waits in WaitUntilReady until the socket is ready or the deadline
 * passes, and anything else stops the loop.
 */
#include "VetterProtocol.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

namespace brelvo::vetting {
namespace {

// Waits until the socket is ready, has hung up or failed (which the next call reports), or the
// deadline passes.
bool WaitUntilReady(int socket, short events, Clock::time_point deadline)
{
    for (;;) {
        int timeout = -1;
        if (deadline != kNoDeadline) {
            // Rounding up keeps a deadline 0.3 ms away at a 1 ms wait rather than a zero-timeout
            // spin.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0)
                return false;
            // poll takes an int timeout, so a far deadline is clamped to INT_MAX milliseconds.
            timeout = static_cast<int>(std::min<decltype(left)>(left, INT_MAX));
        }
        pollfd entry{socket, events, 0};
        const int ready = poll(&entry, 1, timeout);
        // A hang-up or error also counts as ready; the caller's next sendmsg or recv reports it.
        if (ready > 0)
            return true;
        // A timeout (0) loops back, where the deadline check then returns false.
        if (ready < 0 && errno != EINTR)
            return false;
    }
}

template <typename Fixed>
std::string MessageOf(const Fixed& fixed, std::string_view following)
{
    std::string message(reinterpret_cast<const char*>(&fixed), sizeof(fixed));
    message.append(following);
    return message;
}

}  // namespace

std::string Message(const Request& request, std::string_view password) { return MessageOf(request, password); }

std::string Message(const Answer& answer, std::string_view description) { return MessageOf(answer, description); }

std::string PackDescription(const AnalysisItems& items)
{
    std::string packed;
    for (const std::u16string& item : items) {
        // The prefix counts char16_t units, not bytes: "ab" packs as 2 followed by 4 bytes of
        // text.
        const auto length = static_cast<std::uint32_t>(item.size());
        packed.append(reinterpret_cast<const char*>(&length), sizeof(length));
        packed.append(reinterpret_cast<const char*>(item.data()), item.size() * sizeof(char16_t));
    }
    return packed;
}

std::optional<AnalysisItems> UnpackDescription(std::string_view bytes)
{
    AnalysisItems items;
    // Fills the items in order; bytes running short at any prefix or text fail the whole
    // unpacking.
    for (std::u16string& item : items) {
        std::uint32_t length = 0;
        if (bytes.size() < sizeof(length))
            return std::nullopt;
        std::memcpy(&length, bytes.data(), sizeof(length));
        bytes.remove_prefix(sizeof(length));
        // Compares in units rather than multiplying length, so a huge announced length cannot
        // overflow: 5 bytes left and length 3 gives 2 < 3, refused.
        if (bytes.size() / sizeof(char16_t) < length)
            return std::nullopt;
        item.resize(length);
        std::memcpy(item.data(), bytes.data(), length * sizeof(char16_t));
        bytes.remove_prefix(length * sizeof(char16_t));
    }
    // Bytes left over after the last item mean the input was not packed items.
    if (!bytes.empty())
        return std::nullopt;
    return items;
}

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
        // The descriptor rides only the first sendmsg, so a retry after a partial send does not
        // pass it twice.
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
        // A zero-byte send or an unrecoverable error ends the loop; the caller compares the count
        // returned with the size.
        if (now > 0)
            sent += static_cast<std::size_t>(now);
        else if (now < 0 && errno == EINTR)
            continue;
        else if (!(now < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && WaitUntilReady(socket, POLLOUT, deadline)))
            break;
    }
    return sent;
}

bool Receive(int socket, void* data, std::size_t size, Clock::time_point deadline)
{
    char* bytes = static_cast<char*>(data);
    std::size_t received = 0;
    while (received < size) {
        // recv returning 0 means the peer closed, which fails the receive.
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

bool ReceiveText(int socket, std::string& text, std::size_t size, Clock::time_point deadline)
{
    constexpr std::size_t kChunk = 64 * 1024;
    text.clear();
    while (text.size() < size) {
        const std::size_t had = text.size();
        // Grows by at most 64 KiB a step, so memory follows what has arrived, not what was
        // announced.
        text.resize(had + std::min(kChunk, size - had));
        if (!Receive(socket, text.data() + had, text.size() - had, deadline))
            return false;
    }
    return true;
}

}  // namespace brelvo::vetting
