#include "uthread2.h"

#include <cerrno>
#include <utility>

#include "read_plan.h"
#include "scan.h"
#include "scan_state.h"
#include "tick_count.h"

namespace pelorin {

// Made and ended where the worker it holds is a whole type.
TScanState::TScanState() = default;
TScanState::~TScanState() = default;

TScanState ScanState;

tthread2::tthread2(Synchronizer& synchronizer, std::shared_ptr<const DriveRoots> roots, ScanCompletion& completion,
                   ReadingMode mode)
    : TThread(synchronizer), roots_(std::move(roots)), completion_(completion), mode_(mode) {
  Start();
}

tthread2::~tthread2() { WaitFor(); }

void tthread2::ScanFinished() { completion_.ScanFinished(*this); }

void ScanFolder(UniqueFd root, int rootError, TScanState& state, std::stop_source& stopRequested,
                std::optional<ReadPlan> plan) {
  ScanRequest request;
  request.root = std::move(root);
  request.rootError = rootError;
  request.plan = plan;
  ScanResult result = Scan(std::move(request), state, stopRequested.get_token());
  state.readError = result.outcome == ScanResult::Outcome::kFailed;
  state.errorPath = std::move(result.errorPath);
  state.errorCode = result.errorCode;
  state.crc = result.crc.value_or(0);
  if (state.readError) stopRequested.request_stop();
}

void tthread2::RunScan() {
  TScanState& state = ScanState;
  if (state.busy.load(std::memory_order_acquire)) return;
  const tthread2* idle = nullptr;
  if (!state.walking.compare_exchange_strong(idle, this, std::memory_order_acq_rel)) return;

  state.usedSpace.store(UsedSpace(roots_->QueryDiskSpace(state.drive)), std::memory_order_relaxed);
  state.startSecond.store(GetTickCount64() / 1000u - 1u, std::memory_order_relaxed);
  state.byteCount.store(0, std::memory_order_relaxed);
  state.readFromCache.store(false, std::memory_order_relaxed);
  state.crc = 0;
  state.readError = false;
  state.errorPath.clear();
  state.errorCode = 0;
  state.busy.store(true, std::memory_order_release);

  UniqueFd root = roots_->OpenRoot(state.drive);
  const int rootError = root ? 0 : errno;  // before anything else can change it
  ScanFolder(
      std::move(root), rootError, state, StopRequest(),
      mode_ == ReadingMode::kSequential ? std::optional<ReadPlan>(PlanFor(DeviceKind::kRotational)) : std::nullopt);
  state.busy.store(false, std::memory_order_release);
  // The claim ends on the user-interface thread right after the completion
  // step, before that thread can take another Start; or, where the step is
  // refused (the window is gone), when the hand-off lets this worker go.
  const auto release = [this] {
    const tthread2* self = this;
    ScanState.walking.compare_exchange_strong(self, nullptr, std::memory_order_acq_rel);
  };
  Synchronize([&] {
    ScanFinished();
    release();
  });
  release();
}

}  // namespace pelorin
