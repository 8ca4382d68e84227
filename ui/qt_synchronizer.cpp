#include "qt_synchronizer.h"

#include <QMetaObject>
#include <QThread>

namespace pelorin {

void QtSynchronizer::RunOnUiThread(const std::function<void()>& step) {
  if (QThread::currentThread() == thread()) {
    step();  // already there: a blocking queued call would deadlock
    return;
  }
  QMetaObject::invokeMethod(
      this, [&step] { step(); }, Qt::BlockingQueuedConnection);
}

}  // namespace pelorin
