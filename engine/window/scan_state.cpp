/*
 * Runs one scan of an already opened folder: both ScanFolder overloads save the open error and
 * hand over to ScanInto, which builds a request from the shared state, calls Scan and copies the
 * outcome back into that state.
 */
#include "scan_state.h"

#include <cerrno>
#include <optional>
#include <utility>

#include "crc32.h"

namespace pelorin {

namespace {

void ScanInto(UniqueFd root, int openError, TScanState& state, std::stop_source& stopRequested,
              std::optional<ReadPlan> plan) {
  ScanRequest request;
  request.root = std::move(root);
  request.rootError = openError;
  request.plan = plan;
  request.order = state.order;
  request.throughCache = state.throughCache;
  request.exclusions = state.exclusions;
  request.records = state.records;
  request.skipped = state.skipped;
  ScanResult result = Scan(std::move(request), state, stopRequested.get_token());
  state.readError = result.outcome == ScanResult::Outcome::kFailed;
  state.errorPath = std::move(result.errorPath);
  state.errorCode = result.errorCode;
  // Stored as the running register, so the finished CRC has its final XOR undone; with no CRC the
  // preset stands, as for a stream of no bytes.
  state.crc = result.crc ? *result.crc ^ kCrcPreset : kCrcPreset;
  if (state.readError) stopRequested.request_stop();
}

}  // namespace

// A root that could not be opened says why through errno, which is read
// first of all, before anything else can change it.
void ScanFolder(UniqueFd root, TScanState& state, std::stop_source& stopRequested) {
  const int openError = root ? 0 : errno;
  ScanInto(std::move(root), openError, state, stopRequested, std::nullopt);
}

void ScanFolder(UniqueFd root, TScanState& state, std::stop_source& stopRequested, const ReadPlan& plan) {
  // Saved before later calls can overwrite errno; a valid root gives 0, whatever errno held.
  const int openError = root ? 0 : errno;
  ScanInto(std::move(root), openError, state, stopRequested, plan);
}

}  // namespace pelorin
