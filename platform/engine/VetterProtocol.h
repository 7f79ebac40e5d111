// What library and vetter say over the vetter's socket. The vetter greets once when it starts. A
// request is one message: its fixed part, carrying the file that holds the input's snapshot as a
// descriptor, then the password's bytes; where the snapshot has no such file, no descriptor comes and
// its bytes follow the request instead. The vetter marks a request taken as soon as its fixed part
// arrives, so one that ends before that is known to have read nothing of it, then answers in one
// message: the answer's fixed part, then the packed description when there is one. It then gives back
// the memory the request took (the document freed, the heap trimmed), or ends, before it reads what
// comes next: a vetter that takes the next request has given back the last one's. Asked whether it
// has (a request marked kAskGivenBack, with nothing after it), it answers kGivenBack once it has.
#pragma once

#include "EngineInternal.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace brelvo::vetting {

inline constexpr int kSocket = 3;  // the vetter's end, in the vetter

inline constexpr std::uint32_t kGreeting = 0x42764574;
inline constexpr std::uint32_t kRequestMark = 0x42765272;
inline constexpr std::uint32_t kTaken = 0x42765474;
inline constexpr std::uint32_t kAnswerMark = 0x42764173;
inline constexpr std::uint32_t kAskGivenBack = 0x42764771;
inline constexpr std::uint32_t kGivenBack = 0x42764762;

// Far beyond what a document's analysis items take (texts of its information dictionary): a vetter
// leaves a longer description out, and the library describes the document itself.
inline constexpr std::uint32_t kLongestDescription = std::uint32_t{1} << 20;

struct Request {
    std::uint32_t mark = kRequestMark;
    std::uint32_t passwordBytes = 0;
    std::uint64_t memoryBytes = 0;
    std::uint64_t cpuSeconds = 0;
    std::uint64_t carriedBytes = 0;  // the snapshot's bytes that follow the password, when no file comes
    std::uint32_t memoryCut = 0;     // 1: less memory than the budget for the input's size was free for it
    std::uint32_t unused = 0;
};

struct Answer {
    std::uint32_t mark = kAnswerMark;
    std::int32_t code = 0;
    std::uint32_t ending = 0;          // 1: the vetter ran out of its budget and ends after this answer
    std::uint32_t describedBytes = 0;  // the packed analysis items that follow
};

// A request or an answer with what follows it, as one message.
std::string Message(const Request& request, std::string_view password);
std::string Message(const Answer& answer, std::string_view description);

// The analysis items as they cross the socket, and back; nothing when the bytes are not such items.
std::string PackDescription(const AnalysisItems& items);
std::optional<AnalysisItems> UnpackDescription(std::string_view bytes);

using Clock = std::chrono::steady_clock;
inline constexpr Clock::time_point kNoDeadline = Clock::time_point::max();

// Sends the bytes, and the descriptor (when not -1) with the first of them, unless the peer ends or
// the deadline passes. Answers how many bytes were sent.
std::size_t Send(int socket, const void* data, std::size_t size, int descriptor, Clock::time_point deadline);

// Receives exactly size bytes unless the peer ends or the deadline passes.
bool Receive(int socket, void* data, std::size_t size, Clock::time_point deadline);

// The same into text that grows as the bytes arrive, so a peer that announces more than it sends
// costs no more than it sent.
bool ReceiveText(int socket, std::string& text, std::size_t size, Clock::time_point deadline);

}  // namespace brelvo::vetting
