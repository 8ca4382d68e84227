#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <stop_token>
#include <thread>

#include "read_plan.h"
#include "scan_outcome.h"
#include "unique_fd.h"

namespace pelorin::test {

// A scan of `root` on a thread of its own, for tests that must not hang
// with it: its state, its stop request and its end. The scan's threads (its
// readers inherit the niceness of the thread that starts them) give way to
// the test's own: a test that acts while a long file is being read must get
// the processor before the readers finish it, however loaded the machine.
struct BackgroundScan {
  BackgroundScan(const std::filesystem::path& root, const ReadPlan& plan)
      : state(std::make_shared<Scanned>()), stop(std::make_shared<std::stop_source>()) {
    UniqueFd fd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    done = std::async(std::launch::async, [state = state, stop = stop, plan, fd = std::move(fd)]() mutable {
      ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), kLeastPriority);  // this thread only, on Linux
      RunInto(*state, RequestFor(std::move(fd), plan), stop->get_token());
    });
  }
  static constexpr int kLeastPriority = 19;
  std::shared_ptr<Scanned> state;
  std::shared_ptr<std::stop_source> stop;
  std::future<void> done;
};

struct Outcome {
  std::uint32_t crc;
  std::int64_t bytes;
  bool readError;
};

// Scans on its own thread, so that a hang fails the test instead of
// blocking it; `during` runs once the first bytes have been read.
inline Outcome ScanWith(const ReadPlan& plan, const std::filesystem::path& root,
                        const std::function<void()>& during = {}) {
  BackgroundScan scan(root, plan);
  if (during) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (scan.state->byteCount.load() == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    during();
  }
  if (scan.done.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    scan.stop->request_stop();
    ADD_FAILURE() << "the scan did not end";
    scan.done.wait();
  }
  return {scan.state->Crc(), scan.state->byteCount.load(), scan.state->ReadError()};
}

}  // namespace pelorin::test
