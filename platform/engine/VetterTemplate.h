// The vetters' template: the vetter program started once, loaded and set up as far as a vetter is
// before it confines itself, that never reads an input. Every other vetter is a copy of it (a fork),
// which spares each the cost of loading its libraries anew, several times what a copy costs. The
// copies are made the library's children, not the template's, so that the library collects them,
// and so that they end with its process as a vetter it started itself does.
// The library asks for a copy with one byte, kCopy, carrying the copy's socket and standard error as
// descriptors; the template answers the copy's process id (an int32, -1 where it could make none).
#pragma once

#include <cstdint>
#include <sys/types.h>

namespace brelvo::vetter_template {

inline constexpr char kArgument[] = "template";
inline constexpr std::uint8_t kCopy = 'C';
inline constexpr char kName[] = "BrelvoVetterTpl";  // its process name, which no vetter has

// Serves the library on the vetter's socket, greeting it first; returns only in a copy, which has its
// own socket there and its own standard error, and nothing else the template had open. Ends when the
// library's socket closes.
void Serve(pid_t caller);

}  // namespace brelvo::vetter_template
