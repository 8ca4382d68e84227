#pragma once

#include <cstdio>
#include <memory>

namespace pelorin {

// A C stream that closes itself. Where the close can fail and that matters
// (a file written), release it and close it by hand.
struct FileCloser {
  void operator()(std::FILE* file) const noexcept { std::fclose(file); }
};
using UniqueFile = std::unique_ptr<std::FILE, FileCloser>;

}  // namespace pelorin
