#include "scan_commands.h"

#include <cctype>
#include <exception>
#include <utility>

#include "crc32.h"
#include "format_count.h"
#include "scan_state.h"
#include "tick_count.h"

namespace pelorin {

ScanCommands::ScanCommands(MainWindowView& view, Synchronizer& synchronizer, std::shared_ptr<const DriveTable> drives)
    : view_(view), synchronizer_(synchronizer), drives_(std::move(drives)) {}

void ScanCommands::ShowUsedSpace() {
  if (!usedSpacePending_) return;
  usedSpacePending_ = false;
  view_.SetGaugeMax(ScanState.usedSpace.load(std::memory_order_relaxed) / 1024);
}

void ScanCommands::biniciarClick() {
  TScanState& state = ScanState;
  // Until the last worker has handed over, Start stays disabled.
  if (state.busy.load(std::memory_order_acquire) || scanning_) return;
  state.drive = static_cast<char>(std::toupper(static_cast<unsigned char>(view_.SelectedDrive())));
  // The drive's used space is asked for by the worker, never here: a drive
  // that does not answer must not freeze the window. The gauge takes it on
  // the first tick of the scan.
  usedSpacePending_ = true;
  crcText_.clear();
  view_.ShowCrc(crcText_);
  scanning_ = true;
  view_.ShowScanning(true);
  // The clock ticks from here to the completion step: outside a scan every
  // tick would return at once, so an idle window need not wake at all.
  view_.SetTickRunning(true);
  try {
    state.worker = std::make_unique<tthread2>(synchronizer_, drives_, *this);
  } catch (const std::exception& error) {
    // No thread to be had: back to the idle window, with the system's word
    // on why, shown here rather than thrown through the toolkit's event
    // delivery.
    view_.SetTickRunning(false);
    usedSpacePending_ = false;
    scanning_ = false;
    view_.ShowScanning(false);
    view_.ShowMessage(error.what());
  }
}

void ScanCommands::bpararClick() {
  if (ScanState.busy.load(std::memory_order_acquire) && ScanState.worker) ScanState.worker->Terminate();
}

void ScanCommands::bfecharClick() { view_.CloseWindow(); }

void ScanCommands::bcopiarClick() { view_.PutOnClipboard(crcText_); }

void ScanCommands::FormClose() {
  if (ScanState.busy.load(std::memory_order_acquire) && ScanState.worker) ScanState.worker->Terminate();
}

void ScanCommands::Timer1Timer() {
  const TScanState& state = ScanState;
  if (!state.busy.load(std::memory_order_acquire)) return;
  ShowUsedSpace();
  const std::int64_t bytes = state.byteCount.load(std::memory_order_relaxed);
  view_.ShowBytes(FormatCount(bytes));
  const std::uint64_t elapsed = GetTickCount64() / 1000u - state.startSecond.load(std::memory_order_relaxed);
  const std::int64_t speed = elapsed == 0 ? bytes : bytes / static_cast<std::int64_t>(elapsed);
  view_.ShowSpeed(FormatCount(speed));
  view_.SetGaugeProgress(bytes / 1024);
}

void ScanCommands::ScanFinished(const tthread2& worker) {
  view_.SetTickRunning(false);
  ShowUsedSpace();  // a scan may end before its first tick
  scanning_ = false;
  view_.ShowScanning(false);
  const TScanState& state = ScanState;
  if (state.readError) view_.ShowMessage("Erro de Leitura!");
  if (!worker.Terminated()) {
    view_.SetGaugeProgress(view_.GaugeMax());
    crcText_ = FormatCrc(state.crc);
    view_.ShowCrc(crcText_);
    view_.ShowBytes(FormatCount(state.byteCount.load(std::memory_order_relaxed)));
  }
}

}  // namespace pelorin
