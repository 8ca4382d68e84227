#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "digest.h"
#include "read_plan.h"
#include "unique_fd.h"

namespace pelorin {

class Exclusions;
class FileRecords;
class ReadLimiter;
class ReadBudget;

// The order files enter the stream: the file system's own listing (what the
// window shows), or each directory's entries in the byte order of their
// names, which copies made file by file share whatever lists them.
enum class ListingOrder : unsigned char { kListing, kName };

// What one scan is asked to do.
struct ScanRequest {
  // The tree to scan, owned by the scan from here; where it could not be
  // opened, `rootError` is the errno that says why.
  UniqueFd root;
  int rootError = 0;
  // How to read; none: as the drive's storage suits (see PlanForDrive).
  std::optional<ReadPlan> plan;
  ListingOrder order = ListingOrder::kListing;
  // Files are read through the system's cache rather than from the device
  // past it (a re-scan of data known to be on the device).
  bool throughCache = false;
  // The strong hash taken of each file beside its CRC, in the same read, and
  // handed to the records with it; none by default.
  HashAlgorithm hash = HashAlgorithm::kNone;
  // Paths left out of the scan, if any; held by the walk, which may outlive
  // the scan.
  std::shared_ptr<const Exclusions> exclusions;
  // Where each file read is reported, and asked for the CRCs already known,
  // if anywhere; outlives the scan.
  FileRecords* records = nullptr;
  // Where a scan that does not go on past failures (records gives none)
  // tells of each directory it skips because it cannot list it, if
  // anywhere: FileRecords::Unreadable, heard on the walk's thread. Held by
  // the walk, which may outlive the scan.
  std::shared_ptr<FileRecords> skipped;
  // The rate every read of the scan keeps to, if any, shared with whatever
  // else reads at that rate. Held by the readers, which may outlive the scan.
  std::shared_ptr<ReadLimiter> limiter;
  // How much the scan may read, if it is bounded: asked for each file the
  // records have not heard of before it is begun. A file refused ends the
  // scan there as a stop does (kStopped), the files before it heard of.
  // Held by the readers, which may outlive the scan.
  std::shared_ptr<ReadBudget> budget;
};

// How far a scan has come: written by the scan's threads, polled by any.
// Only the scan's own call needs it to live; it is never reset there.
struct ScanProgress {
  // File bytes delivered by reads so far.
  std::atomic<std::int64_t> byteCount{0};
  // Some file was read through the cache all the same: its file system
  // cannot read past it.
  std::atomic<bool> readFromCache{false};

  static_assert(std::atomic<bool>::is_always_lock_free);
  static_assert(std::atomic<std::int64_t>::is_always_lock_free);
};

// How a scan ended.
struct ScanResult {
  enum class Outcome : unsigned char {
    kDone,     // everything meant to be read was read
    kFailed,   // a file, a directory or the root failed, or memory ran out
    kStopped,  // the stop token asked it to end first
  };
  Outcome outcome = Outcome::kFailed;
  // The CRC of the stream, only where the scan is done.
  std::optional<std::uint32_t> crc;
  // Where and why the scan first failed: the path relative to the root
  // ("." for the root itself) and the errno.
  std::string errorPath;
  int errorCode = 0;
};

}  // namespace pelorin
