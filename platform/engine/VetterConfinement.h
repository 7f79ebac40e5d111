// What a vetter may no longer do once it reads inputs. libqpdf runs there on hostile bytes, so a
// crafted input may one day take it over; it must still not be able to change the bytes the caller
// parses after it passed them. The file it reads comes as a read-only descriptor, but any process may
// open its own descriptor's file anew through /proc/self/fd, with write access where the file's mode
// allows it (the user's own 0600 copy does). So the vetter is refused, for itself and every process
// it starts: opening or truncating a file for writing, giving a file a name (so another process could
// open it), making or connecting sockets (to hand a descriptor to another process), io_uring (whose
// work no filter sees), and reaching into other processes.
#pragma once

namespace brelvo {

// Applies those refusals to the calling process for good, all its threads included; false when the
// kernel could not apply them.
bool ConfineVetter();

}  // namespace brelvo
