#pragma once

#include <QDialog>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QSocketNotifier>
#include <QTimer>
#include <memory>
#include <optional>

#include "bounded_call.h"

#include "drive_picker.h"
#include "drive_table.h"
#include "gauge.h"
#include "qt_synchronizer.h"
#include "unique_fd.h"
#include "uthread2.h"

namespace pelorin {

// The main window: pick a drive, start and stop a scan, watch its progress,
// see and copy its CRC.
class Tfprincipal final : public QDialog, public ScanCompletion {
 public:
  // The drive table is read once: every letter keeps meaning what it meant.
  explicit Tfprincipal(DriveTable drives, QWidget* parent = nullptr);
  ~Tfprincipal() override;
  Tfprincipal(const Tfprincipal&) = delete;
  Tfprincipal& operator=(const Tfprincipal&) = delete;

  void biniciarClick();
  void bpararClick();
  void bfecharClick();
  void bcopiarClick();
  void Timer1Timer();
  void ScanFinished(const tthread2& worker) override;

 protected:
  void closeEvent(QCloseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void FormCreate();
  void FormClose();
  void BuildControls();
  void ConnectEvents();

  // Fills the gauge's maximum in once the worker has asked the drive for it.
  void ShowUsedSpace();
  // The drive list follows mounts and unmounts: the table is read again in
  // the background (it probes the drives) and taken when it has answered.
  void MountTableChanged();
  void TakeRefreshedDrives();

  struct DriveRefresh {
    std::shared_ptr<const DriveTable> table;
    char current = 0;  // the drive of the current directory
  };

  std::shared_ptr<const DriveTable> drives_;
  QtSynchronizer* synchronizer_;
  bool usedSpacePending_ = false;
  UniqueFd mountTable_;
  QSocketNotifier* mountWatch_ = nullptr;
  QTimer* refreshPoll_;
  std::optional<BackgroundCall<DriveRefresh>> refresh_;
  std::chrono::steady_clock::time_point refreshGivenUp_;
  bool refreshAgain_ = false;

  QLabel* Label4;
  TDriveComboBox* CBdrive;
  QPushButton* biniciar;
  QLabel* Label1;
  QLabel* Lcrc;
  QPushButton* bcopiar;
  QPushButton* bparar;
  QLabel* Label2;
  QLabel* Lbytesproc;
  QPushButton* bfechar;
  QLabel* Label3;
  QLabel* Lvel;
  TGauge* barra;
  QFrame* Bevel1;
  QLabel* Label5;
  QTimer* Timer1;
};

}  // namespace pelorin
