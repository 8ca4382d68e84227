#pragma once

#include <memory>

#include "digest.h"
#include "file_hash.h"

namespace pelorin {

// A hash of `algorithm` (MD5, SHA-1, SHA-256 or SHA-512) through the
// system's own library; none for another algorithm, or where the library
// fails.
std::unique_ptr<FileHash> MakeSystemHash(HashAlgorithm algorithm) noexcept;

}  // namespace pelorin
