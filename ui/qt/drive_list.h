#pragma once

#include <QObject>
#include <functional>
#include <memory>

#include "drive_refresh.h"
#include "drive_table.h"
#include "mount_watch.h"

class QSocketNotifier;
class QTimer;

namespace pelorin {

// A window's drives as its picker lists them, kept as drives come and go:
// on every change of the mount table the table is read again in the
// background (reading it probes the drives) and handed to `changed` on
// the window's thread once it has answered, never waited for there.
class DriveList final : public QObject {
 public:
  // A new table and the letter of the current directory's drive.
  using Changed = std::function<void(const std::shared_ptr<const DriveTable>& table, char current)>;

  // From `table`, read once `watch` was open (see WatchDrives).
  DriveList(MountWatch watch, std::shared_ptr<const DriveTable> table, Changed changed, QObject* parent);
  [[nodiscard]] const std::shared_ptr<const DriveTable>& Table() const noexcept { return table_; }
  // Reads the table again, keeping its letters.
  void Refresh();

 private:
  void Take();

  MountWatch mounts_;
  std::shared_ptr<const DriveTable> table_;
  Changed changed_;
  QSocketNotifier* mountWatch_ = nullptr;
  QTimer* poll_;
  DriveRefresh refresh_;
};

}  // namespace pelorin
