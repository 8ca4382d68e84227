#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string_view>

#include "file_records.h"
#include "manifest.h"
#include "run_journal.h"

namespace pelorin {

// A run's records (its manifest, or its check) with its journal beside
// them: each file read is kept for a resume, and a file the interrupted run
// read, unchanged since, is taken from the journal rather than read again.
class JournaledRecords final : public FileRecords {
 public:
  JournaledRecords(FileRecords& records, RunJournal& journal) : records_(records), journal_(journal) {}

  // Kept for a resume as it is heard of.
  void FileReadAs(const std::shared_ptr<const NameNode>& directory, std::string_view name, std::uint64_t size,
                  std::uint32_t crc, const FileVersion& version) noexcept override {
    records_.FileReadAs(directory, name, size, crc, version);
    try {
      journal_.Record(keptPaths_.Of(directory, name), size, crc, version);
    } catch (const std::bad_alloc&) {  // not kept: a resume reads it again
    }
  }
  // Without its whole version a file could not be told from one put back
  // as it was: not kept, and a resume reads it again.
  void FileRead(const std::shared_ptr<const NameNode>& directory, std::string_view name, std::uint64_t size,
                std::uint32_t crc, FileTime modified) noexcept override {
    records_.FileRead(directory, name, size, crc, modified);
  }
  [[nodiscard]] bool IsOwnFile(const FileIdentity& file) const noexcept override {
    return records_.IsOwnFile(file) || journal_.IsOwnFile(file);
  }
  [[nodiscard]] std::optional<std::uint32_t> KnownCrc(const std::shared_ptr<const NameNode>& directory,
                                                      std::string_view name, std::uint64_t size,
                                                      const FileVersion& version) const noexcept override {
    if (!journal_.Resuming()) return std::nullopt;
    try {
      const std::lock_guard lock(mutex_);
      const std::optional<std::uint32_t> known = journal_.Known(paths_.Of(directory, name), size, version);
      if (known) {
        ++filesKept_;
        bytesKept_ += size;
      }
      return known;
    } catch (const std::bad_alloc&) {
      return std::nullopt;  // read again
    }
  }
  // Files (and their bytes) taken from the interrupted run, not read again.
  [[nodiscard]] std::uint64_t FilesKept() const {
    const std::lock_guard lock(mutex_);
    return filesKept_;
  }
  [[nodiscard]] std::uint64_t BytesKept() const {
    const std::lock_guard lock(mutex_);
    return bytesKept_;
  }
  [[nodiscard]] bool GoesOnPastFailures() const noexcept override { return records_.GoesOnPastFailures(); }
  void Unreadable(const std::shared_ptr<const NameNode>& directory, std::string_view name, bool isDirectory,
                  int error) noexcept override {
    records_.Unreadable(directory, name, isDirectory, error);
  }

 private:
  FileRecords& records_;
  RunJournal& journal_;
  ManifestPaths keptPaths_;  // FileRead's: one call at a time
  // Asked on the readers' threads, one at a time.
  mutable std::mutex mutex_;
  mutable ManifestPaths paths_;
  mutable std::uint64_t filesKept_ = 0;
  mutable std::uint64_t bytesKept_ = 0;
};

}  // namespace pelorin
