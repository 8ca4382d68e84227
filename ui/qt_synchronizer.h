#pragma once

#include <QObject>

#include "tthread.h"

namespace pelorin {

// Hands a worker's step to the thread this object lives on (the
// user-interface thread) and blocks the worker until it has run there. If
// the object is destroyed or its thread no longer dispatches, the step never
// runs.
class QtSynchronizer final : public QObject, public Synchronizer {
 public:
  explicit QtSynchronizer(QObject* parent = nullptr) : QObject(parent) {}
  void RunOnUiThread(const std::function<void()>& step) override;
};

}  // namespace pelorin
