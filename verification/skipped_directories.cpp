/*
 * Keeps a path and an error code for each report, dropping the entry when memory runs out.
 */
#include "skipped_directories.h"

#include <new>

namespace pelorin {

void SkippedDirectories::Unreadable(const std::shared_ptr<const NameNode>& directory, std::string_view name,
                                    bool /*isDirectory*/, int error) noexcept {
  const std::scoped_lock lock(mutex_);
  try {
    std::string path(paths_.Of(directory, name));
    path += '/';
    skipped_.emplace_back(std::move(path), error);
  } catch (const std::bad_alloc&) {  // NOLINT(bugprone-empty-catch): unnamed, as the window leaves it
  }
}

// Copies under the lock, so the caller's list stays unchanged while the walk adds more.
std::vector<std::pair<std::string, int>> SkippedDirectories::Paths() const {
  const std::scoped_lock lock(mutex_);
  return skipped_;
}

}  // namespace pelorin
