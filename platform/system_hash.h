#pragma once

#include <memory>

#include "digest.h"
#include "file_hash.h"

namespace pelorin {

// A hash of `algorithm` by the system's own library, which knows the
// processor's instructions for it: OpenSSL on Linux, CNG on Windows. MD5,
// SHA-1, SHA-256 and SHA-512; none for any other algorithm, or where memory
// or the library fails.
std::unique_ptr<FileHash> MakeSystemHash(HashAlgorithm algorithm) noexcept;

}  // namespace pelorin
