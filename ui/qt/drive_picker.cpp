#include "drive_picker.h"

#include "drive_entry.h"

#include <QIcon>
#include <cctype>

// The pictures are in a static library's resources: linked in only where
// named.
static void LinkResources() { Q_INIT_RESOURCE(pelorin); }

namespace pelorin {

namespace {

QString PictureName(DriveKind kind) {
  switch (kind) {
    case DriveKind::kRemovable:
      return QStringLiteral("removable");
    case DriveKind::kNetwork:
      return QStringLiteral("network");
    case DriveKind::kCdRom:
      return QStringLiteral("cdrom");
    case DriveKind::kRamDisk:
      return QStringLiteral("ram");
    case DriveKind::kFixed:
      break;
  }
  return QStringLiteral("fixed");
}

}  // namespace

// Drawn at every size it is shown at on screens of 1x, 2x and 3x (from
// data/icons/drive-*.svg by scripts/render-icons): none is a smaller one
// scaled up, and blurred.
QIcon DrivePicture(DriveKind kind) {
  LinkResources();
  QIcon icon;
  for (const int size : {16, 32, 48})
    icon.addFile(QStringLiteral(":/drives/%1-%2.png").arg(PictureName(kind)).arg(size));
  return icon;
}

namespace {

std::string LowerCaseLabel(std::string_view label) {
  return QString::fromUtf8(label.data(), static_cast<qsizetype>(label.size())).toLower().toStdString();
}

}  // namespace

void TDriveComboBox::Fill(const DriveTable& drives, char current) {
  clear();
  for (const pelorin::Drive& drive : drives.Drives()) {
    addItem(DrivePicture(drive.kind), QString::fromStdString(DriveEntryText(drive, LowerCaseLabel)),
            QVariant(static_cast<int>(drive.letter)));
  }
  Select(current);
}

void TDriveComboBox::Select(char letter) {
  setCurrentIndex(letter == 0 ? -1 : findData(QVariant(std::toupper(static_cast<unsigned char>(letter)))));
}

char TDriveComboBox::Drive() const {
  const int index = currentIndex();
  if (index < 0) return 0;
  return static_cast<char>(std::tolower(itemData(index).toInt()));
}

}  // namespace pelorin
