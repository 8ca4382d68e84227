#pragma once

#include <QDialog>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <memory>
#include <optional>

#include "bounded_call.h"

#include "drive_list.h"
#include "drive_picker.h"
#include "drive_table.h"
#include "gauge.h"
#include "main_window_view.h"
#include "qt_synchronizer.h"
#include "scan_commands.h"
#include "uthread2.h"
#include "watched_drives.h"

namespace pelorin {

// The main window: pick a drive, start and stop a scan, watch its progress,
// see and copy its CRC. What its commands do is ScanCommands'; this is the
// Qt view of it.
class Tfprincipal final : public QDialog, public MainWindowView {
 public:
  // The drive table it starts from, read once its watch was open
  // (WatchDrives): every letter keeps meaning what it meant, and every
  // change since is heard.
  explicit Tfprincipal(WatchedDrives drives, QWidget* parent = nullptr);
  ~Tfprincipal() override;
  Tfprincipal(const Tfprincipal&) = delete;
  Tfprincipal& operator=(const Tfprincipal&) = delete;

  void biniciarClick() { commands_.biniciarClick(); }
  void bpararClick() { commands_.bpararClick(); }
  void bfecharClick() { commands_.bfecharClick(); }
  void bcopiarClick() { commands_.bcopiarClick(); }
  void Timer1Timer() { commands_.Timer1Timer(); }

  // The view.
  [[nodiscard]] char SelectedDrive() const override { return CBdrive->Drive(); }
  void ShowCrc(const std::string& text) override;
  void ShowBytes(const std::string& text) override;
  void ShowSpeed(const std::string& text) override;
  void SetGaugeMax(std::int64_t value) override { barra->SetMaxValue(value); }
  void SetGaugeProgress(std::int64_t value) override { barra->SetProgress(value); }
  [[nodiscard]] std::int64_t GaugeMax() const override { return barra->MaxValue(); }
  void ShowScanning(bool scanning) override;
  void SetTickRunning(bool running) override;
  void ShowMessage(const std::string& text) override;
  void PutOnClipboard(const std::string& text) override;
  void CloseWindow() override { close(); }

 protected:
  void closeEvent(QCloseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void FormCreate();
  void FormClose();
  void BuildControls();
  void ConnectEvents();

  // The drive list follows mounts and unmounts: the table is read again in
  // the background (it probes the drives) and taken when it has answered.
  void TakeRefreshedDrives(const std::shared_ptr<const DriveTable>& table, char current);

  QtSynchronizer* synchronizer_;
  ScanCommands commands_;
  DriveList* drives_;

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
