#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "file_records.h"

namespace pelorin {

// Two records of one scan, each hearing of every file as if alone: a
// manifest and a list of sums written from the same read. The first's
// records are made ahead where it makes them; the second hears of each file
// in turn, once the first has.
class PairedRecords final : public FileRecords {
 public:
  PairedRecords(FileRecords& first, FileRecords& second) noexcept : first_(first), second_(second) {}

  void FileRead(const std::shared_ptr<const NameNode>& directory, std::string_view name, std::uint64_t size,
                std::uint32_t crc, FileTime modified) noexcept override {
    first_.FileRead(directory, name, size, crc, modified);
    second_.FileRead(directory, name, size, crc, modified);
  }
  void FileReadAs(const std::shared_ptr<const NameNode>& directory, std::string_view name, std::uint64_t size,
                  std::uint32_t crc, const Digest& digest, const FileVersion& version) noexcept override {
    first_.FileReadAs(directory, name, size, crc, digest, version);
    second_.FileReadAs(directory, name, size, crc, digest, version);
  }
  [[nodiscard]] std::unique_ptr<RecordPreparer> Preparer() const noexcept override { return first_.Preparer(); }
  void FilePrepared(const std::shared_ptr<const NameNode>& directory, std::string_view name, std::uint64_t size,
                    std::uint32_t crc, const Digest& digest, const FileVersion& version,
                    PreparedRecord& record) noexcept override {
    first_.FilePrepared(directory, name, size, crc, digest, version, record);
    second_.FileReadAs(directory, name, size, crc, digest, version);
  }
  void BatchHeard() noexcept override {
    first_.BatchHeard();
    second_.BatchHeard();
  }
  [[nodiscard]] bool IsOwnFile(const FileIdentity& file) const noexcept override {
    return first_.IsOwnFile(file) || second_.IsOwnFile(file);
  }
  // Neither takes a file as read without reading it: what one knows of an
  // interrupted run the other may not.
  [[nodiscard]] std::optional<KnownFile> Known(const std::shared_ptr<const NameNode>& /*directory*/,
                                               std::string_view /*name*/, std::uint64_t /*size*/,
                                               const FileVersion& /*version*/) const noexcept override {
    return std::nullopt;
  }
  [[nodiscard]] bool GoesOnPastFailures() const noexcept override {
    return first_.GoesOnPastFailures() || second_.GoesOnPastFailures();
  }
  void Unreadable(const std::shared_ptr<const NameNode>& directory, std::string_view name, bool isDirectory,
                  int error) noexcept override {
    first_.Unreadable(directory, name, isDirectory, error);
    second_.Unreadable(directory, name, isDirectory, error);
  }

 private:
  FileRecords& first_;
  FileRecords& second_;
};

}  // namespace pelorin
