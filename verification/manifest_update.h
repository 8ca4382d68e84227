#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "file_records.h"
#include "manifest.h"
#include "manifest_reader.h"

namespace pelorin {

// What an update of a manifest changed, each path as the manifest names
// it, in the order of the new manifest (removed: of the old one).
struct ManifestChanges {
  std::vector<std::string> modified;  // read again: its size or bytes differ
  std::vector<std::string> touched;   // read again for a new time: the same size and CRC
  std::vector<std::string> added;     // not in the old manifest
  std::vector<std::string> removed;   // in the old manifest, no longer on the drive
  std::uint64_t unchanged = 0;        // kept from the old manifest, not read
  std::uint64_t unchangedBytes = 0;
};

// How a file heard of stands against its entry in the old manifest.
enum class UpdateVerdict : unsigned char { kUnchanged, kModified, kTouched, kAdded };

// A file of `size`, modified at `modified`, with `crc` as the scan has it,
// against `entry` (none where the manifest has no such path). Unchanged is
// the same size and modification time, whatever the CRC: that rule is what
// lets an update skip the file, so it is the rule the update reports by.
UpdateVerdict JudgeUpdate(const Manifest::Entry* entry, std::uint64_t size, FileTime modified,
                          std::uint32_t crc) noexcept;

// A manifest's records (its writer) for an update of `old`: a file whose
// path `old` lists with the same size and modification time is known with
// the CRC (and hash) `old` gives, so the scan folds it in its place without
// reading it, and its lines come out as a fresh manifest's would; any other
// file is read. Each file heard of is judged against `old` for the report.
// An unchanged file whose bytes were damaged is so never noticed: only a
// full check reads it.
class ManifestUpdate final : public FileRecords {
 public:
  // `old` is indexed by path (see Manifest::Index) and outlives this.
  ManifestUpdate(FileRecords& records, const Manifest& old);

  void FileRead(const std::shared_ptr<const NameNode>& directory, std::string_view name, std::uint64_t size,
                std::uint32_t crc, FileTime modified) noexcept override;
  void FileReadAs(const std::shared_ptr<const NameNode>& directory, std::string_view name, std::uint64_t size,
                  std::uint32_t crc, const Digest& digest, const FileVersion& version) noexcept override;
  [[nodiscard]] std::unique_ptr<RecordPreparer> Preparer() const noexcept override { return records_.Preparer(); }
  void FilePrepared(const std::shared_ptr<const NameNode>& directory, std::string_view name, std::uint64_t size,
                    std::uint32_t crc, const Digest& digest, const FileVersion& version,
                    PreparedRecord& record) noexcept override;
  void BatchHeard() noexcept override { records_.BatchHeard(); }
  [[nodiscard]] bool IsOwnFile(const FileIdentity& file) const noexcept override { return records_.IsOwnFile(file); }
  [[nodiscard]] std::optional<KnownFile> Known(const std::shared_ptr<const NameNode>& directory, std::string_view name,
                                               std::uint64_t size, const FileVersion& version) const noexcept override;
  [[nodiscard]] bool GoesOnPastFailures() const noexcept override { return records_.GoesOnPastFailures(); }
  void Unreadable(const std::shared_ptr<const NameNode>& directory, std::string_view name, bool isDirectory,
                  int error) noexcept override;

  // What could not be read, files and directories, in order, as the
  // manifest names them, with the system's reason: an update that met any
  // is no update.
  [[nodiscard]] const std::vector<std::pair<std::string, int>>& UnreadablePaths() const noexcept { return unreadable_; }
  // Whether memory ran out keeping the report: its lists are then short.
  [[nodiscard]] bool Failed() const noexcept { return failed_; }
  // Whether the old manifest lists paths and no file was heard of by any:
  // another drive, or its mount point empty. Such an update would remove
  // every line, so it is none.
  [[nodiscard]] bool NoPathFound() const noexcept;
  // What changed, taken once the scan has ended: the removed are the old
  // entries no file was heard of by.
  [[nodiscard]] ManifestChanges Finish();

 private:
  void Heard(const std::shared_ptr<const NameNode>& directory, std::string_view name, std::uint64_t size,
             std::uint32_t crc, FileTime modified) noexcept;

  FileRecords& records_;
  const Manifest& old_;
  // Known is asked on the readers' threads, several at once.
  mutable std::mutex mutex_;
  mutable ManifestPaths askedPaths_;
  // The rest on the thread that hears of files, one call at a time.
  ManifestPaths heardPaths_;
  std::vector<bool> heard_;  // of each old entry, whether a file of its path was heard of
  ManifestChanges changes_;
  std::vector<std::pair<std::string, int>> unreadable_;
  bool failed_ = false;
};

}  // namespace pelorin
