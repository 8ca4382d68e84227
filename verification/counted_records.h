/*
 * Stands in front of another FileRecords and passes every call on to it, first counting each file
 * reported and noting the directory it lies in. The count and the folder belong to the caller, who
 * can poll them while a scan is running. Questions and batch signals go through uncounted.
 */
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "file_records.h"

namespace pelorin {

// A job's records, with each file heard of counted and its folder kept
// for the window to show.
class CountedRecords final : public FileRecords {
 public:
  // Keeps references only: the inner records, the counter, the lock and the folder must all
  // outlive this object. The lock passed must be the one that readers of the folder take.
  CountedRecords(FileRecords& records, std::atomic<std::uint64_t>& files, std::mutex& folderLock,
                 std::shared_ptr<const NameNode>& folder)
      : records_(records), files_(files), folderLock_(folderLock), folder_(folder) {}

  void FileRead(const std::shared_ptr<const NameNode>& directory, std::string_view name, std::uint64_t size,
                std::uint32_t crc, FileTime modified) noexcept override {
    // Counted before it is passed on, so the count may briefly be ahead of what the inner records
    // have taken in.
    Heard(directory);
    records_.FileRead(directory, name, size, crc, modified);
  }
  void FileReadAs(const std::shared_ptr<const NameNode>& directory, std::string_view name, std::uint64_t size,
                  std::uint32_t crc, const Digest& digest, const FileVersion& version) noexcept override {
    Heard(directory);
    records_.FileReadAs(directory, name, size, crc, digest, version);
  }
  // The preparer is the inner records' own, so the record that comes back through FilePrepared is
  // of the kind they expect.
  [[nodiscard]] std::unique_ptr<RecordPreparer> Preparer() const noexcept override { return records_.Preparer(); }
  void FilePrepared(const std::shared_ptr<const NameNode>& directory, std::string_view name, std::uint64_t size,
                    std::uint32_t crc, const Digest& digest, const FileVersion& version,
                    PreparedRecord& record) noexcept override {
    Heard(directory);
    records_.FilePrepared(directory, name, size, crc, digest, version, record);
  }
  void BatchHeard() noexcept override { records_.BatchHeard(); }
  [[nodiscard]] bool IsOwnFile(const FileIdentity& file) const noexcept override { return records_.IsOwnFile(file); }
  // Only a question about a file, not a report of one: counting here as well could count the same
  // file twice.
  [[nodiscard]] std::optional<KnownFile> Known(const std::shared_ptr<const NameNode>& directory, std::string_view name,
                                               std::uint64_t size, const FileVersion& version) const noexcept override {
    return records_.Known(directory, name, size, version);
  }
  [[nodiscard]] bool GoesOnPastFailures() const noexcept override { return records_.GoesOnPastFailures(); }
  void Unreadable(const std::shared_ptr<const NameNode>& directory, std::string_view name, bool isDirectory,
                  int error) noexcept override {
    // The count is of files, so a directory that could not be read is left out. Three files read,
    // one unreadable file and one unreadable directory make 4.
    if (!isDirectory) Heard(directory);
    records_.Unreadable(directory, name, isDirectory, error);
  }

 private:
  void Heard(const std::shared_ptr<const NameNode>& directory) noexcept {
    // Relaxed is enough: the number is shown by itself and no other data is published through it.
    files_.fetch_add(1, std::memory_order_relaxed);
    const std::lock_guard lock(folderLock_);
    // Compares pointers, not names. Files that follow each other in one directory leave the
    // shared_ptr alone, which saves the reference counting of an assignment for each of them.
    if (folder_ != directory) folder_ = directory;
  }

  FileRecords& records_;
  std::atomic<std::uint64_t>& files_;
  std::mutex& folderLock_;
  std::shared_ptr<const NameNode>& folder_;
};

}  // namespace pelorin
