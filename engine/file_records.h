#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "file_identity.h"
#include "file_time_point.h"
#include "name_path.h"

namespace pelorin {

// Hears of each file a scan reads, in the order of the stream, once it has
// been folded in: where it lies (its directory's names from the root, and
// its own), the bytes it gave and their CRC-32 alone, and when it was last
// modified as it was opened. Files skipped (other mounts, FIFOs and the
// like) are not heard of; nor is anything once the scan has failed or
// stopped. Called on one of the scan's threads, one call
// at a time: with several readers, in batches, while they read on.
class FileRecords {
 public:
  virtual ~FileRecords() = default;
  virtual void FileRead(const std::shared_ptr<const NameNode>& directory, std::string_view name, std::uint64_t size,
                        std::uint32_t crc, FileTime modified) noexcept = 0;
  // A file of the run's own (the manifest it writes, or the one it checks
  // against), found in the tree it scans: skipped, never read as the
  // drive's, so that a manifest kept inside its tree never lists itself.
  [[nodiscard]] virtual bool IsOwnFile(const FileIdentity& /*file*/) const noexcept { return false; }
  // The CRC of a file a run that was interrupted already read, where it is
  // unchanged since (the same size and modification time): it is folded in
  // its place without being read again. Asked on the scan's threads one at
  // a time, while FileRead may be heard on another.
  [[nodiscard]] virtual std::optional<std::uint32_t> KnownCrc(const std::shared_ptr<const NameNode>& /*directory*/,
                                                              std::string_view /*name*/, std::uint64_t /*size*/,
                                                              FileTime /*modified*/) const noexcept {
    return std::nullopt;
  }
  // Whether the scan goes on past what cannot be read, naming each here,
  // rather than ending at the first failure. (A failure of the walk itself,
  // such as memory or descriptors running out, still ends it.)
  [[nodiscard]] virtual bool GoesOnPastFailures() const noexcept { return false; }
  // A file, or a whole directory, that could not be opened, listed or read,
  // in its place in the stream, with the system's reason. Its bytes are in
  // no CRC. Heard of only where the scan goes on past failures.
  virtual void Unreadable(const std::shared_ptr<const NameNode>& /*directory*/, std::string_view /*name*/,
                          bool /*isDirectory*/, int /*error*/) noexcept {}
};

}  // namespace pelorin
