#include "qt_synchronizer.h"

#include <QMetaObject>
#include <QThread>

namespace pelorin {

QtSynchronizer::QtSynchronizer(QObject* parent) : QObject(parent), gate_(std::make_shared<Gate>()) {}

QtSynchronizer::~QtSynchronizer() {
  const std::lock_guard lock(gate_->mutex);
  gate_->open = true;
  gate_->opened.notify_all();
}

void QtSynchronizer::RunOnUiThread(const std::function<void()>& step) {
  if (QThread::currentThread() == thread()) {
    if (!refused_) step();  // already there: a blocking queued call would deadlock
    return;
  }
  const std::shared_ptr<Gate> gate = gate_;
  bool ran = false;
  // Served on the user-interface thread, which alone reads `refused_`. If
  // this object goes first, Qt drops the call and releases the worker.
  QMetaObject::invokeMethod(
      this,
      [this, &step, &ran] {
        if (refused_) {
          ++refusedSteps_;
          return;
        }
        step();
        ran = true;
      },
      Qt::BlockingQueuedConnection);
  if (ran) return;
  std::unique_lock lock(gate->mutex);
  gate->opened.wait(lock, [&] { return gate->open; });
}

}  // namespace pelorin
