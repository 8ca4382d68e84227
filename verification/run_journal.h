#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "digest.h"
#include "file_identity.h"
#include "file_records.h"
#include "file_time_point.h"
#include "journal_file.h"

namespace pelorin {

// What a run that can be resumed is: a command resumed must be this run
// again, or what it kept would not be its own.
struct RunIdentity {
  // "manifest" (one written, and a list of sums beside it or not), "sums"
  // (a list of sums alone), "check" (a drive checked) or "rolling" (a
  // rolling check's cycle, kept apart from a check's so that neither
  // takes up the other's)
  std::string kind;
  std::string root;      // the drive ("d:") or directory read, as a full path
  std::string order;     // "listing" or "name"
  std::string manifest;  // the manifest written, or the one checked with its size and time
  std::string sums;      // the list of sums written, if any
  // The strong hash taken of each file, kept beside its CRC: a run of
  // another hash, or of none, is another run.
  HashAlgorithm hash = HashAlgorithm::kNone;
  std::vector<std::string> exclusions;

  // The journal's first lines.
  [[nodiscard]] std::string Header() const;
  // The journal's name: one for each manifest written, one for each drive
  // checked, one for each drive's rolling check against each manifest, so
  // that the same command finds it again.
  [[nodiscard]] std::string FileName() const;
};

// The journal of a --manifest, --sums or --check run: each file read, with
// its size, version (see FileVersion), CRC and the run's hash of it, one
// line each, so that a run
// stopped or killed can go on where it was. A line reaches the file at the
// next keep (it outlives the program's death), and the device every 30
// seconds and at every stop (it outlives a power loss). A resumed run takes a file's CRC
// from here only where its size and version are still those it had.
class RunJournal {
 public:
  // kCutShort: the interrupted run's journal ends inside its header (power
  // lost as it began), and kOlder: it is of an older pelorin-scan, whose
  // lines would be misread; either way the run starts over.
  enum class Began { kNew, kResumed, kNothingToResume, kCutShort, kOlder };

  // Starts the run's journal in `directory`; with `resume`, goes on with the
  // interrupted run's. A message where that run was another.
  std::variant<Began, std::string> Begin(const std::string& directory, const RunIdentity& run, bool resume);

  // The CRC (and hash) the interrupted run read for `path`, where the file
  // is as it was.
  [[nodiscard]] std::optional<KnownFile> Known(std::string_view path, std::uint64_t size,
                                               const FileVersion& version) const noexcept;
  [[nodiscard]] bool Resuming() const noexcept { return !known_.empty(); }
  // The files the interrupted run kept, each once, and their bytes.
  [[nodiscard]] std::uint64_t KnownFiles() const noexcept { return known_.size(); }
  [[nodiscard]] std::uint64_t KnownBytes() const noexcept { return knownBytes_; }
  // Whether the run is being kept at all: a journal could be made.
  [[nodiscard]] bool Kept() const noexcept { return file_.IsOpen(); }
  // A file read (or taken as read): kept for a later resume. From any thread.
  // Where the run takes a hash, a file without it is not kept: a resume
  // reads it again. Whether a line was added (none where it is there already).
  bool Record(std::string_view path, std::uint64_t size, std::uint32_t crc, const FileVersion& version,
              const Digest& digest = {}) noexcept;
  // The line Record would keep, appended to `lines` (nothing where it is
  // there already): made on any thread, as the journal is only read while
  // the run goes on; kept later by RecordLines, as Record keeps it.
  void Prepare(std::string_view path, std::uint64_t size, std::uint32_t crc, const FileVersion& version,
               std::string& lines, const Digest& digest = {}) const;
  void RecordLines(std::string_view lines) noexcept;
  // Called, from the recording thread, when a line comes to wait where
  // none did: the run's own thread, woken, keeps it at once. Set before
  // anything is recorded.
  void WakeOnRecord(std::function<void()> wake) { wake_ = std::move(wake); }
  // From the run's own thread, often (every 100 ms at least, and when
  // woken): what was recorded reaches the file, and the device each 30
  // seconds.
  void Keep(std::chrono::steady_clock::time_point now) noexcept;
  // At a stop: everything recorded, on the device. False, with errno, where
  // it could not be kept.
  bool KeepAll() noexcept;
  // The run is over: nothing is left to resume.
  void Remove() noexcept;
  [[nodiscard]] bool IsOwnFile(const FileIdentity& file) const noexcept { return file_.IsOwnFile(file); }
  // Why the journal could not be kept, or 0.
  [[nodiscard]] int Error() const noexcept { return error_.load(); }
  // Why no journal could be begun: said only where it matters, when the
  // run is stopped.
  void NotKept(std::string why) { notKept_ = std::move(why); }
  [[nodiscard]] const std::string& WhyNotKept() const noexcept { return notKept_; }

 private:
  struct KeptLine {
    std::uint64_t key = 0;    // of its path
    std::uint32_t check = 0;  // of its path too: two keys never both collide
    std::uint32_t crc = 0;
    std::uint64_t size = 0;
    FileVersion version;
    std::size_t digest = 0;  // where its hash's bytes begin in digests_
  };
  static bool ByPath(const KeptLine& a, const KeptLine& b) noexcept;
  // Whether `path` is kept as it is, with this CRC and hash: its line is there.
  [[nodiscard]] bool KeptAs(std::string_view path, std::uint64_t size, std::uint32_t crc, const FileVersion& version,
                            const Digest& digest) const noexcept;
  // The interrupted run's lines past its header; how much of them is whole.
  std::uint64_t Load(std::string_view records);
  bool WritePending() noexcept;  // on the run's own thread only

  JournalFile file_;
  std::vector<KeptLine> known_;  // by key, the last line of a path only
  std::uint64_t knownBytes_ = 0;
  HashAlgorithm hash_ = HashAlgorithm::kNone;  // the run's: each line has its hash
  std::vector<std::uint8_t> digests_;          // the hashes of known_, one after another
  std::mutex mutex_;                           // for pending_
  std::string pending_;                        // recorded, not yet written
  std::string writing_;                        // being written: the run's own thread's
  std::chrono::steady_clock::time_point synced_{};
  std::atomic<int> error_{0};
  std::string notKept_;
  std::function<void()> wake_;
};

}  // namespace pelorin
