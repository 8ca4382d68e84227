#pragma once

#include <QObject>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "tthread.h"

namespace pelorin {

// Hands a worker's step to the thread this object lives on (the
// user-interface thread) and blocks the worker until it has run there.
// Once refused, no step runs any more: a worker that hands one over stays
// blocked until this object is destroyed, which in the program means until
// the process ends.
class QtSynchronizer final : public QObject, public Synchronizer {
 public:
  explicit QtSynchronizer(QObject* parent = nullptr);
  ~QtSynchronizer() override;
  QtSynchronizer(const QtSynchronizer&) = delete;
  QtSynchronizer& operator=(const QtSynchronizer&) = delete;

  void RunOnUiThread(const std::function<void()>& step) override;
  // From now on, steps handed over never run. User-interface thread only.
  void Refuse() noexcept { refused_ = true; }
  // How many steps were refused so far. Once a worker's step is counted
  // here, that worker no longer touches this object, which may then go.
  [[nodiscard]] int RefusedSteps() const noexcept { return refusedSteps_; }

 private:
  // Where a refused worker waits; shared, since the worker may still be on
  // its way out of it when this object is gone.
  struct Gate {
    std::mutex mutex;
    std::condition_variable opened;
    bool open = false;
  };
  std::shared_ptr<Gate> gate_;
  bool refused_ = false;
  int refusedSteps_ = 0;
};

}  // namespace pelorin
