// The inputs a vetter passed, known by the digest of their bytes, kept for the life of the process
// so that an input analysed and then loaded, or listed and then protected, is vetted once. Bytes that
// changed have another digest, whatever the file's name, size and times say.
#pragma once

#include "InputSnapshot.h"

namespace brelvo::verdicts {

// Beyond this many the least recently used are forgotten: far more than any list of files a user
// builds, at about 150 bytes each (40 MB when full).
inline constexpr std::size_t kPassedKept = std::size_t{1} << 18;

bool HasPassed(const Digest& digest);
void RememberPassed(const Digest& digest);

}  // namespace brelvo::verdicts
