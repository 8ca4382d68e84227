#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace pelorin {

class tthread2;

// Every read of every file goes through one buffer of this size.
inline constexpr std::size_t kReadBlockSize = 16384;

// What the window and the worker share about the scan that runs or ran last.
// See the threading notes on each field.
// The order files enter the stream: the file system's own listing (what the
// window shows), or each directory's entries in the byte order of their
// names, which copies made file by file share whatever lists them.
enum class ListingOrder : unsigned char { kListing, kName };

class Exclusions;
class FileRecords;

struct TScanState {
  TScanState();
  ~TScanState();
  TScanState(const TScanState&) = delete;
  TScanState& operator=(const TScanState&) = delete;

  // A scan is running. Written by the worker, polled by the window.
  std::atomic<bool> busy{false};
  // A file of this scan failed to open or read. Read by the window only
  // while the worker waits in its completion hand-off.
  bool readError = false;
  // Where and why the scan first failed: the path relative to the root
  // ("." for the root itself) and the errno. Read like `readError`.
  std::string errorPath;
  int errorCode = 0;
  // Upper-case drive letter to scan, or 0; written before the worker exists.
  char drive = '\0';
  // Written before the worker exists.
  ListingOrder order = ListingOrder::kListing;
  // Files are read through the system's cache rather than from the device
  // past it (a re-scan of data known to be on the device). Written before
  // the worker exists.
  bool throughCache = false;
  // Some file was read through the cache all the same: its file system
  // cannot read past it. Written by the scan's threads, read once it ended.
  std::atomic<bool> readFromCache{false};
  // Where each file read is reported, if anywhere; set before the worker
  // exists, and outliving the scan.
  FileRecords* records = nullptr;
  // Where a scan that does not go on past failures (records gives none, as
  // in the window) tells of each directory it skips because it cannot list
  // it, if anywhere: FileRecords::Unreadable, heard on the walk's thread.
  // Set before the worker exists, and held by the walk, which may outlive
  // the scan.
  std::shared_ptr<FileRecords> skipped;
  // Paths left out of the scan, if any; set before the worker exists, and
  // held by the walk, which may outlive the scan.
  std::shared_ptr<const Exclusions> exclusions;
  // The CRC register while scanning; the final CRC after the walk.
  std::uint32_t crc = 0;
  // File bytes delivered by reads so far. Polled by the window.
  std::atomic<std::int64_t> byteCount{0};
  // Seconds of the 64-bit tick count at scan start, minus one.
  std::atomic<std::uint64_t> startSecond{0};
  // The drive's used space in bytes, 0 where it is not known: what the
  // window's gauge measures against. Written by the worker before it raises
  // `busy`, so the drive is never queried on the window's thread.
  std::atomic<std::int64_t> usedSpace{0};
  // The worker that has claimed the scan state: from before `busy` rises
  // until its completion step has run. Two workers started together can
  // never both walk, `busy` still rises only once the counters are ready,
  // and no new scan resets the counters while a completion step reads them.
  std::atomic<const tthread2*> walking{nullptr};
  // The worker of the most recent Start. User-interface thread only.
  std::unique_ptr<tthread2> worker;

  // The walker's single read buffer.
  // Aligned for reads past the system's cache.
  alignas(4096) std::array<std::uint8_t, kReadBlockSize> readBuffer{};

  static_assert(std::atomic<bool>::is_always_lock_free);
  static_assert(std::atomic<std::int64_t>::is_always_lock_free);
  static_assert(std::atomic<std::uint64_t>::is_always_lock_free);
};

// The one scan state of the process.
extern TScanState ScanState;

}  // namespace pelorin
