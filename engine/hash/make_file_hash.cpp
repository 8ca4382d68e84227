#include "file_hash.h"

#include <memory>

#include "blake3_hash.h"
#include "digest.h"
#include "system_hash.h"

namespace pelorin {

// BLAKE3 is built here from its own sources; the others are the system's
// library's, which knows the processor's hashing instructions.
std::unique_ptr<FileHash> MakeFileHash(HashAlgorithm algorithm) noexcept {
  switch (algorithm) {
    case HashAlgorithm::kNone:
      return nullptr;
    case HashAlgorithm::kBlake3:
      return MakeBlake3Hash();
    case HashAlgorithm::kMd5:
    case HashAlgorithm::kSha1:
    case HashAlgorithm::kSha256:
    case HashAlgorithm::kSha512:
      return MakeSystemHash(algorithm);
  }
  return nullptr;
}

}  // namespace pelorin
