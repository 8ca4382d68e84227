#pragma once

#include <memory>

#include "file_hash.h"

namespace pelorin {

// A file's BLAKE3 taken in its order by the library's own hasher.
std::unique_ptr<FileHash> MakeBlake3Hash() noexcept;

}  // namespace pelorin
