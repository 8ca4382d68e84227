/*
 * Fills the picker from the drive table and reads the selection back, using the letter stored with
 * each entry rather than its text.
 */
#include "drive_picker.h"

#include "drive_entry.h"

#include <QStyle>
#include <cctype>

namespace pelorin {

namespace {

QStyle::StandardPixmap PictureOf(DriveKind kind) {
  switch (kind) {
    case DriveKind::kRemovable:
      return QStyle::SP_DriveFDIcon;
    case DriveKind::kNetwork:
      return QStyle::SP_DriveNetIcon;
    case DriveKind::kCdRom:
      return QStyle::SP_DriveCDIcon;
    case DriveKind::kRamDisk:
      return QStyle::SP_ComputerIcon;
    case DriveKind::kFixed:
      // Fixed drives share the hard-disk picture with any value the switch does not name.
      break;
  }
  return QStyle::SP_DriveHDIcon;
}

std::string LowerCaseLabel(std::string_view label) {
  return QString::fromUtf8(label.data(), static_cast<qsizetype>(label.size())).toLower().toStdString();
}

}  // namespace

void TDriveComboBox::Fill(const DriveTable& drives, char current) {
  clear();
  for (const pelorin::Drive& drive : drives.Drives()) {
    addItem(style()->standardIcon(PictureOf(drive.kind)), QString::fromStdString(DriveEntryText(drive, LowerCaseLabel)),
            QVariant(static_cast<int>(drive.letter)));
  }
  // The search uses the upper-case letter, so it matches entries whose table letter is upper case.
  // A letter not found gives -1, which selects nothing, as 0 does.
  setCurrentIndex(current == 0 ? -1 : findData(QVariant(std::toupper(static_cast<unsigned char>(current)))));
}

char TDriveComboBox::Drive() const {
  const int index = currentIndex();
  if (index < 0) return 0;
  return static_cast<char>(std::tolower(itemData(index).toInt()));
}

}  // namespace pelorin
