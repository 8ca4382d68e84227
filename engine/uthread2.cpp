#include "uthread2.h"

#include "scan_state.h"
#include "tick_count.h"
#include "volume_walker.h"

namespace pelorin {

tthread2::tthread2(Synchronizer& synchronizer, const DriveRoots& roots, ScanCompletion& completion)
    : TThread(synchronizer), roots_(roots), completion_(completion) {
  Start();
}

tthread2::~tthread2() { WaitFor(); }

void tthread2::ScanFinished() { completion_.ScanFinished(*this); }

void tthread2::RunScan() {
  TScanState& state = ScanState;
  // Claimed in one step, so that two workers started together can never
  // both pass this check and walk at once.
  bool idle = false;
  if (!state.busy.compare_exchange_strong(idle, true, std::memory_order_acq_rel)) return;

  state.startSecond.store(GetTickCount64() / 1000u - 1u, std::memory_order_relaxed);
  state.byteCount.store(0, std::memory_order_relaxed);
  state.crc = 0xFFFFFFFFu;
  state.readError = false;
  state.busy.store(true, std::memory_order_release);

  ScanFolder(roots_.OpenRoot(state.drive), state, StopRequest());

  state.crc ^= 0xFFFFFFFFu;
  state.busy.store(false, std::memory_order_release);
  Synchronize([this] { ScanFinished(); });
}

}  // namespace pelorin
