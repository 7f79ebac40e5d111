// Bytes that nobody changes while they are held, in memory or in a file, and the sources libqpdf
// reads them through.
#pragma once

#include "EngineInternal.h"

#include <qpdf/InputSource.hh>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <sys/types.h>

namespace brelvo {

// The largest small input: one copied into memory, which costs nothing to let go of, sent to the
// vetter as a sealed memory file and read whole by it. A larger one goes to a file on disk where one
// can be had (InputSnapshot.h) and is read at offsets as it is parsed, so that no size of input has
// to fit in memory.
inline constexpr std::uint64_t kLargestSmallInput = std::uint64_t{1} << 20;

struct FrozenBytes {
    std::shared_ptr<const unsigned char> data;   // the bytes in memory, freed with the last holder;
    std::shared_ptr<const FileDescriptor> file;  // or else the file that holds them, from offset 0
    std::uint64_t size = 0;
};

// Reads count bytes at offset, or as many as the file has there; -1 (errno set) when it cannot.
ssize_t ReadAt(int descriptor, void* into, std::size_t count, std::uint64_t offset);

// The first size bytes of the file at the descriptor, read into memory; 401 when it cannot be read,
// or no memory is left for them. A file cut short keeps the bytes it had.
FrozenBytes ReadWhole(int descriptor, std::uint64_t size);

// A source for libqpdf over the bytes, which it holds for as long as it lives. Over a file it reads
// at offsets, so sources over one file never disturb each other.
std::shared_ptr<InputSource> SourceOver(const FrozenBytes& bytes, const std::string& description);

}  // namespace brelvo
