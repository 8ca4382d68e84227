#pragma once

#include <windows.h>

#include "drive_table.h"

namespace pelorin {

// The drive picker: one entry per drive of the table, with the system's
// picture of its kind, starting on `current` (none when no drive has that
// letter).
class TDriveComboBox {
 public:
  // Makes its window, a child of `parent` with that id, at its place: a
  // picker made at no size and moved there later never drops down under
  // Wine. The parent destroys it.
  void Create(HWND parent, HINSTANCE instance, int id, const RECT& bounds);
  [[nodiscard]] HWND Window() const noexcept { return window_; }

  void Fill(const DriveTable& drives, char current);
  // Selects the drive of that letter, in either case; none for 0 or a
  // letter not listed.
  void Select(char letter);
  // The selected letter in lower case, or the character 0 when none is.
  [[nodiscard]] char Drive() const;

 private:
  HWND window_ = nullptr;
};

}  // namespace pelorin
