#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <stop_token>
#include <string>

#include "read_plan.h"
#include "scan_state.h"
#include "unique_fd.h"

namespace pelorin::test {

// What a whole scan of a tree came to, for comparing scans.
struct ScanOutcome {
  std::uint32_t crc = 0;  // finished: 0 for nothing read
  std::int64_t bytes = 0;
  bool readError = false;
  std::string errorPath;
  int errorCode = 0;
};

inline ScanOutcome ScanRoot(UniqueFd root, const ReadPlan& plan) {
  auto state = std::make_unique<TScanState>();
  std::stop_source stop;
  state->crc = 0xFFFFFFFFu;
  ScanFolder(std::move(root), *state, stop, plan);
  return {state->crc ^ 0xFFFFFFFFu, state->byteCount.load(), state->readError, state->errorPath, state->errorCode};
}

}  // namespace pelorin::test
