#pragma once

#include <cstdint>
#include <string>

namespace pelorin {

// What the window's commands need of a window, whatever toolkit draws it:
// the controls they read and change. Texts are UTF-8.
class MainWindowView {
 public:
  virtual ~MainWindowView() = default;

  // The drive picker's selection: its letter in lower case, or the
  // character 0 when none is selected.
  [[nodiscard]] virtual char SelectedDrive() const = 0;
  virtual void ShowCrc(const std::string& text) = 0;
  virtual void ShowBytes(const std::string& text) = 0;
  virtual void ShowSpeed(const std::string& text) = 0;
  virtual void SetGaugeMax(std::int64_t value) = 0;
  virtual void SetGaugeProgress(std::int64_t value) = 0;
  [[nodiscard]] virtual std::int64_t GaugeMax() const = 0;
  // Start disabled and Stop enabled while a scan runs, and the other way
  // round when it ends; the focus follows as the toolkit's users expect.
  virtual void ShowScanning(bool scanning) = 0;
  // The 25 ms tick runs only while a scan does.
  virtual void SetTickRunning(bool running) = 0;
  // A modal message box: caption "Pelorin", no icon, one OK button.
  virtual void ShowMessage(const std::string& text) = 0;
  virtual void PutOnClipboard(const std::string& text) = 0;
  virtual void CloseWindow() = 0;
};

}  // namespace pelorin
