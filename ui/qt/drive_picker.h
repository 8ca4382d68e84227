#pragma once

#include <QComboBox>
#include <QIcon>
#include <QString>

#include "drive_table.h"

namespace pelorin {

// The picture of a drive of that kind, sharp at every density.
QIcon DrivePicture(DriveKind kind);

// The drive picker: one entry per drive of the table, with the picture of
// its kind, starting on `current` (none when no drive has that letter).
class TDriveComboBox final : public QComboBox {
 public:
  explicit TDriveComboBox(QWidget* parent = nullptr) : QComboBox(parent) {}
  void Fill(const DriveTable& drives, char current);
  // Selects the drive of that letter, in either case; none for 0 or a
  // letter not listed.
  void Select(char letter);
  // The selected letter in lower case, or the character 0 when none is.
  [[nodiscard]] char Drive() const;
};

}  // namespace pelorin
