#pragma once

#include <windows.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "drive_picker.h"
#include "drive_refresh.h"
#include "drive_table.h"
#include "gauge.h"
#include "main_window_view.h"
#include "scan_commands.h"
#include "win32_synchronizer.h"

namespace pelorin {

// The main window in Win32: pick a drive, start and stop a scan, watch its
// progress, see and copy its CRC. What its commands do is ScanCommands';
// this is the Win32 view of it. Laid out at 96 pixels per inch and scaled
// to the density of the monitor it is on.
class Tfprincipal final : public MainWindowView {
 public:
  // The drive table is read once: every letter keeps meaning what it meant.
  Tfprincipal(HINSTANCE instance, DriveTable drives);
  ~Tfprincipal() override;
  Tfprincipal(const Tfprincipal&) = delete;
  Tfprincipal& operator=(const Tfprincipal&) = delete;

  [[nodiscard]] HWND Window() const noexcept { return fprincipal_; }

  // The view.
  [[nodiscard]] char SelectedDrive() const override { return CBdrive.Drive(); }
  void ShowCrc(const std::string& text) override;
  void ShowBytes(const std::string& text) override;
  void ShowSpeed(const std::string& text) override;
  void SetGaugeMax(std::int64_t value) override { barra.SetMaxValue(value); }
  void SetGaugeProgress(std::int64_t value) override { barra.SetProgress(value); }
  [[nodiscard]] std::int64_t GaugeMax() const override { return barra.MaxValue(); }
  void ShowScanning(bool scanning) override;
  void SetTickRunning(bool running) override;
  void ShowMessage(const std::string& text) override;
  void PutOnClipboard(const std::string& text) override;
  void CloseWindow() override;

 private:
  static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  LRESULT Handle(UINT message, WPARAM wParam, LPARAM lParam);
  void FormCreate();
  void FormClose();
  void BuildControls();
  // Places every control and makes the fonts for `dpi` pixels per inch.
  void Layout(UINT dpi);
  void Command(int id);
  // The drive list follows drives that come and go: the table is read
  // again in the background and taken when it has answered.
  void DrivesChanged();
  void TakeRefreshedDrives();

  HINSTANCE instance_;
  Win32Synchronizer synchronizer_;
  ScanCommands commands_;
  HWND fprincipal_ = nullptr;
  HFONT font_ = nullptr;
  HFONT smallFont_ = nullptr;
  DriveRefresh refresh_;

  HWND Label4 = nullptr;
  TDriveComboBox CBdrive;
  HWND biniciar = nullptr;
  HWND Label1 = nullptr;
  HWND Lcrc = nullptr;
  HWND bcopiar = nullptr;
  HWND bparar = nullptr;
  HWND Label2 = nullptr;
  HWND Lbytesproc = nullptr;
  HWND bfechar = nullptr;
  HWND Label3 = nullptr;
  HWND Lvel = nullptr;
  TGauge barra;
  HWND Bevel1 = nullptr;
  HWND Label5 = nullptr;
};

}  // namespace pelorin
