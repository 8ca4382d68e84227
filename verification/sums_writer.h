#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "digest.h"
#include "file_records.h"
#include "manifest.h"
#include "output_file.h"

namespace pelorin {

// A file's line of a list in the coreutils form, "HEX  PATH", appended to
// `out`: `path` relative to the root, its names as they are, joined by
// "/". A path with a backslash, a newline or (but for BLAKE3) a carriage
// return has each written "\\", "\n", "\r" and its line begins with "\",
// as sha256sum and b3sum write them and sha256sum -c and b3sum --check
// read them back.
void AppendSumsLine(std::string& out, std::string_view path, const Digest& digest);

// The list of each file's strong hash that --sums writes, in the coreutils
// form (see AppendSumsLine), one line for each file in the order read.
// Written aside and put in place as a manifest is (see OutputFile), only
// once the scan has read everything: a scan that fails or is stopped
// leaves none. It has no comment lines to mark itself incomplete that
// every checker would heed, so where anything could not be read it is
// left out too, never put in place lacking a file.
class SumsWriter final : public FileRecords {
 public:
  // Of each file's hash of `hash`.
  explicit SumsWriter(HashAlgorithm hash) noexcept : hash_(hash) {}
  ~SumsWriter() override = default;
  SumsWriter(const SumsWriter&) = delete;
  SumsWriter& operator=(const SumsWriter&) = delete;

  // Starts the file; false, with errno, where it cannot be written.
  bool Open(const std::string& path);
  // As a manifest's scan, it goes on past what cannot be read, so that
  // every such path is named, not just the first (in order, as a manifest
  // names paths): the list is then left out.
  [[nodiscard]] bool GoesOnPastFailures() const noexcept override { return true; }
  void Unreadable(const std::shared_ptr<const NameNode>& directory, std::string_view name, bool isDirectory,
                  int error) noexcept override;
  [[nodiscard]] const std::vector<std::pair<std::string, int>>& UnreadablePaths() const noexcept { return unreadable_; }
  [[nodiscard]] bool IsOwnFile(const FileIdentity& file) const noexcept override;
  // A line for each file from its path and hash alone: made on the
  // preparer's threads, then written out in order as each file is heard of.
  [[nodiscard]] std::unique_ptr<RecordPreparer> Preparer() const noexcept override;
  void FilePrepared(const std::shared_ptr<const NameNode>& directory, std::string_view name, std::uint64_t size,
                    std::uint32_t crc, const Digest& /*digest*/, const FileVersion& version,
                    PreparedRecord& record) noexcept override;
  void FileReadAs(const std::shared_ptr<const NameNode>& directory, std::string_view name, std::uint64_t size,
                  std::uint32_t crc, const Digest& digest, const FileVersion& version) noexcept override;
  // Without its hash a file has no line: the first such file fails the
  // list, named as a manifest names paths (empty if none).
  void FileRead(const std::shared_ptr<const NameNode>& directory, std::string_view name, std::uint64_t size,
                std::uint32_t crc, FileTime modified) noexcept override;
  [[nodiscard]] const std::string& Unhashed() const noexcept { return unhashed_; }
  // The first file of a BLAKE3 list whose path is not UTF-8, as a manifest
  // names paths; empty if none. Its line is as sha256sum's would be, but
  // b3sum reads no list that has one.
  [[nodiscard]] const std::string& NotUtf8() const noexcept { return notUtf8_; }
  [[nodiscard]] bool InPlace() const noexcept { return out_.InPlace(); }
  // Puts it in place; false, with errno, where that fails, or where
  // anything could not be read or hashed (then nothing is left).
  bool Finish();
  void Discard() noexcept { out_.Discard(); }

 private:
  void WriteLine(std::string_view line) noexcept;
  void Unhashed(const std::shared_ptr<const NameNode>& directory, std::string_view name) noexcept;
  void NotUtf8(const std::shared_ptr<const NameNode>& directory, std::string_view name) noexcept;

  ManifestPaths paths_{ManifestPaths::Names::kRaw};
  ManifestPaths named_;  // paths in messages, as a manifest's
  std::string line_;
  std::unique_ptr<char[]> buffer_;
  OutputFile out_;
  HashAlgorithm hash_ = HashAlgorithm::kNone;
  std::vector<std::pair<std::string, int>> unreadable_;
  std::string unhashed_;
  std::string notUtf8_;
  bool failed_ = false;
  int error_ = 0;
};

}  // namespace pelorin
