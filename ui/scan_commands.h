#pragma once

#include <memory>
#include <string>

#include "drive_table.h"
#include "main_window_view.h"
#include "tthread.h"
#include "uthread2.h"

namespace pelorin {

// What the main window does on each of its commands, its tick and the
// worker's completion step, written once for every toolkit: the windows
// are thin views that call these handlers and draw what they are told.
class ScanCommands final : public ScanCompletion {
 public:
  // `synchronizer` hands the completion step to the window's thread.
  ScanCommands(MainWindowView& view, Synchronizer& synchronizer, std::shared_ptr<const DriveTable> drives);
  ScanCommands(const ScanCommands&) = delete;
  ScanCommands& operator=(const ScanCommands&) = delete;

  void biniciarClick();
  void bpararClick();
  void bfecharClick();
  void bcopiarClick();
  void Timer1Timer();
  // The window is closing, by any means.
  void FormClose();
  void ScanFinished(const tthread2& worker) override;

  // The drives a new scan is started on; a running one keeps its own.
  void SetDrives(std::shared_ptr<const DriveTable> drives) { drives_ = std::move(drives); }
  [[nodiscard]] const std::shared_ptr<const DriveTable>& Drives() const noexcept { return drives_; }
  [[nodiscard]] bool Scanning() const noexcept { return scanning_; }

 private:
  // Fills the gauge's maximum in once the worker has asked the drive for it.
  void ShowUsedSpace();

  MainWindowView& view_;
  Synchronizer& synchronizer_;
  std::shared_ptr<const DriveTable> drives_;
  std::string crcText_;
  bool scanning_ = false;  // from Start to the completion step
  bool usedSpacePending_ = false;
};

}  // namespace pelorin
