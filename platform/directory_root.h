#pragma once

#include <string>

#include "drive_roots.h"

namespace pelorin {

enum class PathKind { kMissing, kDirectory, kOther };

// What `path` names, following links; for a path that cannot be looked at,
// why, as an errno value, in `error` (ENOENT when it is not there).
PathKind KindOfPath(const std::string& path, int& error) noexcept;

// Every drive letter means one given directory: for tools and tests that
// scan a directory rather than a drive.
class DirectoryRoot final : public DriveRoots {
 public:
  explicit DirectoryRoot(std::string path) : path_(std::move(path)) {}
  [[nodiscard]] UniqueFd OpenRoot(char drive) const override;
  [[nodiscard]] DiskSpace QueryDiskSpace(char drive) const override;

 private:
  std::string path_;
};

}  // namespace pelorin
