#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "file_records.h"
#include "manifest.h"

namespace pelorin {

// The directories a plain scan skips because they cannot be listed (the
// window's rule: skipped, not a failure), each named as a manifest names
// it, with a "/", and the system's reason. Told on the walk's thread, which
// may outlive the scan; asked on the main thread at any time.
class SkippedDirectories final : public FileRecords {
 public:
  void FileRead(const std::shared_ptr<const NameNode>& /*directory*/, std::string_view /*name*/, std::uint64_t /*size*/,
                std::uint32_t /*crc*/, FileTime /*modified*/) noexcept override {}
  void Unreadable(const std::shared_ptr<const NameNode>& directory, std::string_view name, bool isDirectory,
                  int error) noexcept override;
  // Those told so far, in the order skipped.
  [[nodiscard]] std::vector<std::pair<std::string, int>> Paths() const;

 private:
  mutable std::mutex mutex_;
  ManifestPaths paths_;
  std::vector<std::pair<std::string, int>> skipped_;
};

}  // namespace pelorin
