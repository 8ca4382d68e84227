#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "crc32.h"
#include "read_block.h"
#include "scan_request.h"

namespace pelorin {

// One scan while it runs, as the walk and the read core share it: the
// request's inputs, the CRC register, the first failure and the progress
// it counts into. Lives for one call of Scan, on that call's thread.
struct ScanWork {
  ScanWork(const ScanRequest& request, ScanProgress& progress) noexcept
      : order(request.order),
        throughCache(request.throughCache),
        hash(request.records != nullptr ? request.hash : HashAlgorithm::kNone),
        records(request.records),
        skipped(request.skipped),
        exclusions(request.exclusions),
        limiter(request.limiter),
        budget(request.records != nullptr ? request.budget : nullptr),
        byteCount(progress.byteCount),
        readFromCache(progress.readFromCache) {}
  ScanWork(const ScanWork&) = delete;
  ScanWork& operator=(const ScanWork&) = delete;

  const ListingOrder order;
  const bool throughCache;
  // The strong hash each file's record carries; none where nothing hears of files.
  const HashAlgorithm hash;
  FileRecords* const records;
  const std::shared_ptr<FileRecords> skipped;
  const std::shared_ptr<const Exclusions> exclusions;
  const std::shared_ptr<ReadLimiter> limiter;
  // Only records tell a file known from one to read: none without them.
  const std::shared_ptr<ReadBudget> budget;

  // The CRC register of the stream so far.
  std::uint32_t crc = kCrcPreset;
  // A file, a directory or the root failed: where and why, first of all.
  bool readError = false;
  std::string errorPath;
  int errorCode = 0;

  std::atomic<std::int64_t>& byteCount;
  std::atomic<bool>& readFromCache;

  // The single read buffer of a walk that reads on its own thread.
  // Aligned for reads past the system's cache.
  alignas(4096) std::array<std::uint8_t, kReadBlockSize> readBuffer{};
};

}  // namespace pelorin
