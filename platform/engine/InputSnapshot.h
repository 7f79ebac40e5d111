// An input read once, through one descriptor, into memory of the library's own: its snapshot. The
// vetter reads a sealed copy of it that not even the library can change, and libqpdf in the caller
// reads the snapshot itself, so the bytes the caller parses are the bytes the vetter passed, however
// the file on disk changes meanwhile; and a verdict is kept for the bytes' digest, never for a file
// that may have changed without saying so. A small input is copied to the heap, which costs nothing
// to let go of; a large one straight into the sealed file, mapped read-only, so it is held once.
#pragma once

#include "EngineInternal.h"

#include <qpdf/InputSource.hh>

#include <array>
#include <cstddef>
#include <memory>
#include <string>

namespace brelvo {

using Digest = std::array<unsigned char, 32>;  // SHA-256

// Bytes that nobody changes while they are held: a snapshot, or a sealed file mapped read-only.
struct FrozenBytes {
    std::shared_ptr<const unsigned char> data;  // freed or unmapped with the last holder
    std::size_t size = 0;
};

// The first size bytes of a sealed file, mapped read-only; no data when they cannot be mapped.
FrozenBytes MapSealedFile(int descriptor, std::size_t size);

// A source for libqpdf over the bytes, which it holds for as long as it lives.
std::shared_ptr<InputSource> SourceOver(const FrozenBytes& bytes, const std::string& description);

class InputSnapshot {
public:
    // Opens the input once, without blocking, so a pipe or device in a document's place cannot hold
    // the caller, takes it only when it is a regular file, and reads it through that one descriptor:
    // 411 no such file; 401 unreadable, not a regular file, or no memory for the copy; 409 empty.
    // A file that grows meanwhile is taken at the size it had when opened.
    static InputSnapshot Take(const std::string& path);

    const FrozenBytes& Bytes() const { return m_bytes; }
    std::size_t Size() const { return m_bytes.size; }
    const Digest& Sha256() const { return m_digest; }

    // A memory file holding the bytes, sealed against every change (writes, growing, shrinking and
    // further seals), for the vetter; 401 when it cannot be made.
    FileDescriptor SealedCopy() const;

private:
    InputSnapshot() = default;
    FrozenBytes m_bytes;
    Digest m_digest{};
    FileDescriptor m_sealed;  // for a large input, the sealed file its bytes are mapped from
};

}  // namespace brelvo
