#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "digest.h"
#include "manifest.h"
#include "scan_request.h"

namespace pelorin {

// How a manifest's writing ended, once its scan read what it could: the
// same for pelorin-scan --manifest and the window.
enum class ManifestEnd : unsigned char {
  kWritten,     // put in place, with the drive's CRC
  kIncomplete,  // put in place without one: some paths could not be read
  kUntimed,     // not written: a file's time is one no manifest can hold
  kUnhashed,    // not written: a file came without the hash it keeps
  kUnwritten,   // not written: a write failed (errno says why)
};

// Ends `writer` as its scan ended: with the drive's `crc` and `bytes`, or,
// where something could not be read, with no CRC and only what was; never
// put in place where one of its files cannot be listed as it must be.
ManifestEnd EndManifest(ManifestWriter& writer, std::uint32_t crc, std::int64_t bytes);

// What a manifest job makes.
struct ManifestOrder {
  std::string folder;  // the tree listed
  std::string output;  // where the manifest is written
  HashAlgorithm hash = HashAlgorithm::kNone;
  // Patterns as --exclude takes them, one each, in order; blank ones and
  // "#" comments add nothing.
  std::vector<std::string> exclusions;
  bool byName = false;  // each directory's files in the byte order of their names
  std::string version;  // of the program, in the manifest's first line
  // Goes on with the interrupted run of the same order, as --resume does.
  bool resume = false;
};

// How a manifest job ended.
struct ManifestOutcome {
  enum class Ended : unsigned char {
    kWritten,     // the manifest is in place, with the drive's CRC
    kIncomplete,  // in place, of all that could be read: `unreadable` names the rest
    kStopped,     // asked to stop first: nothing is left
    kFailed,      // nothing is left: `failure` says why
  };
  enum class Failure : unsigned char {
    kNone,
    kPattern,   // an exclusion pattern is wrong: `detail`
    kOutput,    // the manifest could not be made at `detail`: `error`
    kTarget,    // the folder could not be opened: `error`
    kScan,      // the scan failed at `detail`, a path in the tree: `error`
    kUntimed,   // `detail`'s time is one no manifest can hold
    kUnhashed,  // `detail` came without its hash
    kWrite,     // writing the manifest failed: `error`
    kMemory,
    kResume,  // the interrupted run cannot be gone on with: `detail` says why
  };
  Ended ended = Ended::kFailed;
  Failure failure = Failure::kNone;
  std::string detail;
  int error = 0;
  std::uint32_t crc = 0;  // kWritten: the drive's
  std::int64_t bytes = 0;
  std::uint64_t files = 0;
  std::vector<std::pair<std::string, int>> unreadable;  // paths as the manifest names them
  // Resumed: the files (and their bytes) taken from the interrupted run's
  // journal rather than read again.
  std::uint64_t filesKept = 0;
  std::uint64_t bytesKept = 0;
};

// How far a manifest job has come: written by its thread, polled by any.
struct ManifestProgress {
  ScanProgress scan;
  std::atomic<std::uint64_t> files{0};
};

// Writes a manifest of a folder, as pelorin-scan --manifest does, on a
// thread of its own that nothing waits for (see CheckJob), keeping the
// journal that command keeps: either resumes the other's.
class ManifestJob {
 public:
  ManifestJob();
  ~ManifestJob();
  ManifestJob(const ManifestJob&) = delete;
  ManifestJob& operator=(const ManifestJob&) = delete;

  // `finished` is called once, on the job's thread, unless Forget came
  // first. False where no thread could be had.
  bool Start(ManifestOrder order, std::function<void()> finished);
  void Stop() noexcept;
  void Forget() noexcept;
  [[nodiscard]] const ManifestProgress& Progress() const noexcept;
  // The folder being read, relative to the tree's root, escaped.
  [[nodiscard]] std::string CurrentFolder() const;
  [[nodiscard]] bool Finished() const noexcept;
  [[nodiscard]] std::optional<ManifestOutcome> TakeOutcome();

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace pelorin
