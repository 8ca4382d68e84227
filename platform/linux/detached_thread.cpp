/*
 * Starts a work object on a detached thread; the unique_ptr passed in keeps it until
 * pthread_create succeeds, so a failed start destroys it unrun.
 */
#include "detached_thread.h"

#include <pthread.h>

namespace pelorin {

namespace {

void* RunDetached(void* raw) noexcept {
  // Destroys the work on this thread, after Run returns.
  const std::unique_ptr<DetachedWork> work(static_cast<DetachedWork*>(raw));
  work->Run();
  return nullptr;
}

// Destroys the attributes however the start goes.
struct DetachedAttributes {
  DetachedAttributes() noexcept : valid(::pthread_attr_init(&attributes) == 0) {
    if (valid && ::pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED) != 0) {
      ::pthread_attr_destroy(&attributes);
      // Keeps the destructor from destroying the attributes a second time.
      valid = false;
    }
  }
  ~DetachedAttributes() {
    if (valid) ::pthread_attr_destroy(&attributes);
  }
  DetachedAttributes(const DetachedAttributes&) = delete;
  DetachedAttributes& operator=(const DetachedAttributes&) = delete;

  pthread_attr_t attributes{};
  bool valid;
};

}  // namespace

bool StartDetachedThread(std::unique_ptr<DetachedWork> work) noexcept {
  DetachedAttributes detached;
  if (!detached.valid || work == nullptr) return false;
  pthread_t thread{};
  if (::pthread_create(&thread, &detached.attributes, &RunDetached, work.get()) != 0) return false;
  // The thread may have deleted the object already; release only drops the pointer, without
  // touching it.
  static_cast<void>(work.release());  // the thread's own now
  return true;
}

}  // namespace pelorin
