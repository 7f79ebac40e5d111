// What a vetter may still do once it reads inputs. libqpdf runs there on hostile bytes, so a crafted
// input may one day take it over; it must then be able to touch nothing of the user's: no file, no
// other process, not the bytes the caller parses after it passed them. So the vetter is confined by
// a list of the calls it needs (reading the descriptors it was given, its socket, memory, time, its
// own limits, threads of its own, signals to itself, ending), and every other call is refused: with
// an error where a library may try it and go on without it, by ending the vetter where only a
// vetter that was taken over would make it (starting a program, tracing or signalling another
// process, leaving its namespaces). It opens every file it needs before it confines itself.
#pragma once

namespace brelvo {

// Applies the list to the calling process for good, all its threads included, and to every thread
// it starts; false when the kernel could not apply it.
bool ConfineVetter();

}  // namespace brelvo
