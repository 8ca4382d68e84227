#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "read_plan.h"
#include "scan_request.h"
#include "unique_fd.h"

namespace pelorin {

class tthread2;

// What the window and its worker share about the scan that runs or ran
// last: the drive it asks for, the progress the window polls (byteCount,
// readFromCache, from ScanProgress) and the result its completion step
// shows. See the threading notes on each field.
struct TScanState : ScanProgress {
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
  // The final CRC, once the worker has scanned to the end; written before
  // its completion step.
  std::uint32_t crc = 0;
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

  static_assert(std::atomic<std::uint64_t>::is_always_lock_free);
};

// The one scan state of the window's process.
extern TScanState ScanState;

// The window's scan of the folder open as `root` (or, where it could not be
// opened, why: `rootError`), by the engine's entry, with `plan` or the
// drive's own: the progress counts in `state`, and the outcome is left there
// for the window to show (readError, errorPath, errorCode; crc only where
// the scan read everything). A failure raises `stopRequested`, as a stop
// request ends the scan: the window shows no CRC for either.
void ScanFolder(UniqueFd root, int rootError, TScanState& state, std::stop_source& stopRequested,
                std::optional<ReadPlan> plan = std::nullopt);

}  // namespace pelorin
