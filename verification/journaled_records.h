#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "file_records.h"
#include "manifest.h"
#include "run_journal.h"

namespace pelorin {

// A run's records (its manifest, its list of sums, or its check) with its
// journal beside them: each file read is kept for a resume, with its hash
// where the run takes one, and a file the interrupted run read, unchanged
// since, is taken from the journal rather than read again: the records hear
// of it with the CRC and hash that run read.
class JournaledRecords final : public FileRecords {
 public:
  JournaledRecords(FileRecords& records, RunJournal& journal) : records_(records), journal_(journal) {}

  // Kept for a resume as it is heard of.
  void FileReadAs(const std::shared_ptr<const NameNode>& directory, std::string_view name, std::uint64_t size,
                  std::uint32_t crc, const Digest& digest, const FileVersion& version) noexcept override {
    KeepPrepared();  // the journal's lines in the order heard
    Heard(size);
    records_.FileReadAs(directory, name, size, crc, digest, version);
    try {
      if (journal_.Record(keptPaths_.Of(directory, name), size, crc, version, digest)) Recorded(size);
    } catch (const std::bad_alloc&) {  // not kept: a resume reads it again
    }
  }
  // Where the records make theirs ahead, the journal's line is made beside
  // them, and kept once its batch has been heard of.
  [[nodiscard]] std::unique_ptr<RecordPreparer> Preparer() const noexcept override {
    std::unique_ptr<RecordPreparer> inner = records_.Preparer();
    if (!inner) return nullptr;
    return std::unique_ptr<RecordPreparer>(new (std::nothrow) Preparing(std::move(inner), journal_));
  }
  void FilePrepared(const std::shared_ptr<const NameNode>& directory, std::string_view name, std::uint64_t size,
                    std::uint32_t crc, const Digest& digest, const FileVersion& version,
                    PreparedRecord& record) noexcept override {
    try {
      if (record.text.size() > record.split) {
        prepared_.append(record.text, record.split);
        Recorded(size);
      }
    } catch (const std::bad_alloc&) {  // not kept: a resume reads it again
    }
    record.text.resize(record.split);
    Heard(size);
    records_.FilePrepared(directory, name, size, crc, digest, version, record);
  }
  void BatchHeard() noexcept override {
    KeepPrepared();
    records_.BatchHeard();
  }
  // Without its whole version a file could not be told from one put back
  // as it was: not kept, and a resume reads it again.
  void FileRead(const std::shared_ptr<const NameNode>& directory, std::string_view name, std::uint64_t size,
                std::uint32_t crc, FileTime modified) noexcept override {
    records_.FileRead(directory, name, size, crc, modified);
  }
  [[nodiscard]] bool IsOwnFile(const FileIdentity& file) const noexcept override {
    return records_.IsOwnFile(file) || journal_.IsOwnFile(file) || (also_ && also_->SameObject(file));
  }
  // One more file of the run's own, never read as the drive's (the
  // metrics file the last run left, which this one replaces).
  void SkipOwnFile(const FileIdentity& file) noexcept { also_ = file; }
  [[nodiscard]] std::optional<KnownFile> Known(const std::shared_ptr<const NameNode>& directory, std::string_view name,
                                               std::uint64_t size, const FileVersion& version) const noexcept override {
    std::optional<KnownFile> known = KnownOf(directory, name, size, version);
    if (known) bytesKnown_.fetch_add(size, std::memory_order_relaxed);
    return known;
  }
  // The bytes of the files known, from the journal or the records, that
  // the scan so took without reading them.
  [[nodiscard]] std::uint64_t BytesKnown() const noexcept { return bytesKnown_.load(std::memory_order_relaxed); }
  // Files (and their bytes) taken from the interrupted run, not read again.
  [[nodiscard]] std::uint64_t FilesKept() const {
    const std::lock_guard lock(mutex_);
    return filesKept_;
  }
  [[nodiscard]] std::uint64_t BytesKept() const {
    const std::lock_guard lock(mutex_);
    return bytesKept_;
  }
  // Files (and their bytes) the records heard of, those kept included:
  // asked once the scan is over.
  [[nodiscard]] std::uint64_t FilesHeard() const noexcept { return filesHeard_.load(std::memory_order_relaxed); }
  [[nodiscard]] std::uint64_t BytesHeard() const noexcept { return bytesHeard_.load(std::memory_order_relaxed); }
  // Files (and their bytes) this run added to the journal: those it read
  // that the journal did not hold as they are.
  [[nodiscard]] std::uint64_t FilesRecorded() const noexcept { return filesRecorded_.load(std::memory_order_relaxed); }
  [[nodiscard]] std::uint64_t BytesRecorded() const noexcept { return bytesRecorded_.load(std::memory_order_relaxed); }
  [[nodiscard]] bool GoesOnPastFailures() const noexcept override { return records_.GoesOnPastFailures(); }
  void Unreadable(const std::shared_ptr<const NameNode>& directory, std::string_view name, bool isDirectory,
                  int error) noexcept override {
    records_.Unreadable(directory, name, isDirectory, error);
  }

 private:
  std::optional<KnownFile> KnownOf(const std::shared_ptr<const NameNode>& directory, std::string_view name,
                                   std::uint64_t size, const FileVersion& version) const noexcept {
    // What the records know themselves (an update's old manifest) is
    // asked where the journal knows nothing.
    if (!journal_.Resuming()) return records_.Known(directory, name, size, version);
    try {
      const std::lock_guard lock(mutex_);
      const std::optional<KnownFile> known = journal_.Known(paths_.Of(directory, name), size, version);
      if (known) {
        ++filesKept_;
        bytesKept_ += size;
        return known;
      }
    } catch (const std::bad_alloc&) {  // read again, unless the records know it
    }
    return records_.Known(directory, name, size, version);
  }

  // The records' own preparer, and after what it makes the journal's line.
  class Preparing final : public RecordPreparer {
   public:
    Preparing(std::unique_ptr<RecordPreparer> records, const RunJournal& journal)
        : records_(std::move(records)), journal_(journal) {}
    void Prepare(const std::shared_ptr<const NameNode>& directory, std::string_view name, std::uint64_t size,
                 std::uint32_t crc, const Digest& digest, const FileVersion& version,
                 PreparedRecord& record) noexcept override {
      records_->Prepare(directory, name, size, crc, digest, version, record);
      if (!record.made) return;
      record.split = record.text.size();
      try {
        journal_.Prepare(paths_.Of(directory, name), size, crc, version, record.text, digest);
      } catch (const std::bad_alloc&) {  // not kept: a resume reads it again
        record.text.resize(record.split);
      }
    }

   private:
    std::unique_ptr<RecordPreparer> records_;
    const RunJournal& journal_;
    ManifestPaths paths_;
  };

  // Counted on the thread that hears of files, asked on the run's own,
  // which may ask while a stopped scan still hears of its last batch.
  void Heard(std::uint64_t size) noexcept {
    filesHeard_.fetch_add(1, std::memory_order_relaxed);
    bytesHeard_.fetch_add(size, std::memory_order_relaxed);
  }
  void Recorded(std::uint64_t size) noexcept {
    filesRecorded_.fetch_add(1, std::memory_order_relaxed);
    bytesRecorded_.fetch_add(size, std::memory_order_relaxed);
  }
  void KeepPrepared() noexcept {
    journal_.RecordLines(prepared_);
    prepared_.clear();
  }

  FileRecords& records_;
  RunJournal& journal_;
  std::optional<FileIdentity> also_;
  mutable std::atomic<std::uint64_t> bytesKnown_{0};
  ManifestPaths keptPaths_;  // FileRead's: one call at a time
  std::string prepared_;     // the journal's lines of the batch being heard
  std::atomic<std::uint64_t> filesHeard_{0};
  std::atomic<std::uint64_t> bytesHeard_{0};
  std::atomic<std::uint64_t> filesRecorded_{0};
  std::atomic<std::uint64_t> bytesRecorded_{0};
  // Asked on the readers' threads, one at a time.
  mutable std::mutex mutex_;
  mutable ManifestPaths paths_;
  mutable std::uint64_t filesKept_ = 0;
  mutable std::uint64_t bytesKept_ = 0;
};

}  // namespace pelorin
