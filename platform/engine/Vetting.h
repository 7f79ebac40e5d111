// Inputs are read first by a helper process, BrelvoEngineVetter beside the library, under a memory
// and time budget that grows with the file (256 MiB and 5 s for a file of 1 MiB), so a small crafted
// file that would take gigabytes or minutes to open is refused as damaged without costing the caller
// either. libqpdf's own allocations cannot be bounded from inside the library; a process of its own
// can be limited and killed.
#pragma once

#include "EngineInternal.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace brelvo {

inline constexpr char kVetterFileName[] = "BrelvoEngineVetter";

// Returns when the vetter read the input whole; else throws its code: 404 for the password, 409 when
// it was damaged or went beyond the budget, 401 when no vetter could be started. A passed input is
// remembered until the file changes. Answers the document's analysis items but its path and size
// when a vetter read it just now and could describe it.
std::optional<AnalysisItems> VetInput(const InputFile& input, const std::string& passwordUtf8);

// What library and vetter say over the vetter's socket. The vetter greets once when it starts; each
// request carries the input's descriptor and is followed by the password's bytes. The vetter marks
// a request taken as it begins, so one that ends before that is known to have read nothing of it.
namespace vetting {

inline constexpr int kSocket = 3;  // the vetter's end, in the vetter
inline constexpr std::uint64_t kSmallestMemoryBudget = std::uint64_t{192} << 20;  // a file's budget starts there
inline constexpr std::uint32_t kGreeting = 0x42764574;
inline constexpr std::uint32_t kRequestMark = 0x42765271;
inline constexpr std::uint32_t kTaken = 0x42765474;
inline constexpr std::uint32_t kAnswerMark = 0x42764173;

struct Request {
    std::uint32_t mark = kRequestMark;
    std::uint32_t passwordBytes = 0;
    std::uint64_t memoryBytes = 0;
    std::uint64_t cpuSeconds = 0;
};

struct Answer {
    std::uint32_t mark = kAnswerMark;
    std::int32_t code = 0;
    std::uint32_t ending = 0;          // 1: the vetter ran out of its budget and ends after this answer
    std::uint32_t describedBytes = 0;  // the packed analysis items that follow
};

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

}  // namespace vetting
}  // namespace brelvo
