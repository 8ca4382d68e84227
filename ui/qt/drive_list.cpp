/*
 * Rereads the drive table when the mount watch fires: Refresh starts a background read and a 20 ms
 * timer, and Take collects the answer, stores it and passes it on.
 */
#include "drive_list.h"

#include <QSocketNotifier>
#include <QTimer>
#include <optional>
#include <utility>

namespace pelorin {

DriveList::DriveList(MountWatch watch, std::shared_ptr<const DriveTable> table, Changed changed, QObject* parent)
    : QObject(parent),
      mounts_(std::move(watch)),
      table_(std::move(table)),
      changed_(std::move(changed)),
      poll_(new QTimer(this)) {
  // No polling while nothing is mounted or unmounted.
  if (mounts_) {
    // Linux signals a changed mount table as an exceptional condition, not as readable data.
    mountWatch_ = new QSocketNotifier(mounts_.ChangeDescriptor(), QSocketNotifier::Exception, this);
    connect(mountWatch_, &QSocketNotifier::activated, this, &DriveList::Refresh);
  }
  poll_->setInterval(20);
  connect(poll_, &QTimer::timeout, this, &DriveList::Take);
}

void DriveList::Refresh() {
  refresh_.Start(table_);
  poll_->start();
}

void DriveList::Take() {
  const std::optional<DriveRefresh::Drives> refreshed = refresh_.Poll();
  if (!refresh_.Pending()) poll_->stop();
  // No answer on this tick: the old table stays.
  if (!refreshed) return;
  table_ = refreshed->table;
  changed_(table_, refreshed->current);
}

}  // namespace pelorin
