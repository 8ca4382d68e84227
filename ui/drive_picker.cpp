#include "drive_picker.h"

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
      break;
  }
  return QStyle::SP_DriveHDIcon;
}

}  // namespace

QString DriveEntryText(const Drive& drive) {
  QString text = QChar::fromLatin1(drive.letter).toLower() + QLatin1Char(':');
  // Labels are shown in lower case; paths as they are, since a path
  // lower-cased may name another place or none.
  if (drive.kind == DriveKind::kNetwork) {
    text += QLatin1Char(' ') + QString::fromLocal8Bit(drive.mount.source);
  } else if (drive.label.empty()) {
    text += QStringLiteral(" [") + QString::fromLocal8Bit(drive.mount.mountPoint) + QLatin1Char(']');
  } else {
    text += QStringLiteral(" [") + QString::fromLocal8Bit(drive.label).toLower() + QLatin1Char(']');
  }
  return text;
}

void TDriveComboBox::Fill(const DriveTable& drives, char current) {
  clear();
  for (const pelorin::Drive& drive : drives.Drives()) {
    addItem(style()->standardIcon(PictureOf(drive.kind)), DriveEntryText(drive),
            QVariant(static_cast<int>(drive.letter)));
  }
  setCurrentIndex(current == 0 ? -1 : findData(QVariant(std::toupper(static_cast<unsigned char>(current)))));
}

char TDriveComboBox::Drive() const {
  const int index = currentIndex();
  if (index < 0) return 0;
  return static_cast<char>(std::tolower(itemData(index).toInt()));
}

}  // namespace pelorin
