#include "uthread2.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "directory_root.h"
#include "scan_state.h"
#include "step_queue.h"
#include "temp_tree.h"

namespace pelorin {
namespace {

using test::TempTree;

// Records what the completion step saw, on the thread that pumps the queue.
class Recorder final : public ScanCompletion {
 public:
  void ScanFinished(const tthread2& worker) override {
    ++calls;
    busyAtFinish = ScanState.busy.load();
    crc = ScanState.crc;
    bytes = ScanState.byteCount.load();
    readError = ScanState.readError;
    stopped = worker.Terminated();
    thread = std::this_thread::get_id();
  }
  int calls = 0;
  bool busyAtFinish = true;
  std::uint32_t crc = 0;
  std::int64_t bytes = -1;
  bool readError = true;
  bool stopped = true;
  std::thread::id thread;
};

void PumpUntilFinished(StepQueue& queue, tthread2& worker) {
  while (!worker.Finished()) {
    queue.RunPending();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

TEST(Worker, ScansFinishesTheCrcAndHandsOverOnceOnTheUiThread) {
  TempTree tree;
  tree.File("a", test::RandomBytes(100000, 1));
  tree.Dir("sub");
  tree.File("sub/b", "bee");
  const test::Expected expected = test::ExpectedScan(tree.Root());
  const auto root = std::make_shared<DirectoryRoot>(tree.Root().string());
  StepQueue queue;
  Recorder recorder;
  ScanState.drive = 'D';
  ScanState.worker = std::make_unique<tthread2>(queue, root, recorder);
  PumpUntilFinished(queue, *ScanState.worker);
  EXPECT_EQ(recorder.calls, 1);
  EXPECT_FALSE(recorder.busyAtFinish);
  EXPECT_EQ(recorder.thread, std::this_thread::get_id());
  EXPECT_EQ(recorder.crc, expected.crc);
  EXPECT_EQ(recorder.bytes, expected.bytes);
  EXPECT_FALSE(recorder.readError);
  EXPECT_FALSE(recorder.stopped);
  EXPECT_FALSE(ScanState.busy.load());
  // Asked of the drive by the worker, for the window's gauge.
  EXPECT_GT(ScanState.usedSpace.load(), 0);
}

TEST(Worker, BlocksInTheHandOffUntilTheStepHasRun) {
  TempTree tree;
  const auto root = std::make_shared<DirectoryRoot>(tree.Root().string());
  StepQueue queue;
  Recorder recorder;
  ScanState.worker = std::make_unique<tthread2>(queue, root, recorder);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(ScanState.worker->Finished());  // waiting for the UI thread
  EXPECT_EQ(recorder.calls, 0);
  queue.WaitAndRun();
  ScanState.worker->WaitFor();
  EXPECT_EQ(recorder.calls, 1);
  EXPECT_EQ(recorder.crc, 0u);  // nothing read: 00000000
}

TEST(Worker, StartsNoSecondWalkWhileOneIsBusyAndStopSuppressesNothingButTheWalk) {
  TempTree tree(test::Room::kForLongFiles);
  if (!tree.Ready()) GTEST_SKIP() << test::kNeedsRoomForLongFiles;
  tree.LongFile("big", std::int64_t{1} << 40);
  const auto root = std::make_shared<DirectoryRoot>(tree.Root().string());
  StepQueue queue;
  Recorder first;
  Recorder second;
  auto worker = std::make_unique<tthread2>(queue, root, first);
  while (ScanState.byteCount.load() == 0 || !ScanState.busy.load()) std::this_thread::yield();
  auto intruder = std::make_unique<tthread2>(queue, root, second);
  intruder->WaitFor();  // returned at once: no walk, no hand-off
  EXPECT_EQ(queue.RunPending(), 0);
  EXPECT_EQ(second.calls, 0);
  EXPECT_TRUE(ScanState.busy.load());

  worker->Terminate();
  PumpUntilFinished(queue, *worker);
  EXPECT_EQ(first.calls, 1);
  EXPECT_TRUE(first.stopped);
  EXPECT_FALSE(first.readError);
  EXPECT_GT(first.bytes, 0);
}

TEST(Worker, ManyWorkersStartedTogetherWalkAtMostOnceEach) {
  TempTree tree;
  tree.File("f", "abc");
  const auto root = std::make_shared<DirectoryRoot>(tree.Root().string());
  StepQueue queue;
  Recorder recorder;
  std::vector<std::unique_ptr<tthread2>> workers;
  workers.reserve(8);
  for (int i = 0; i < 8; ++i) workers.push_back(std::make_unique<tthread2>(queue, root, recorder));
  for (auto& w : workers) PumpUntilFinished(queue, *w);
  // Each walk that ran handed over once; none ran concurrently with another
  // (a second walker would have reset the register mid-walk).
  EXPECT_GE(recorder.calls, 1);
  EXPECT_LE(recorder.calls, 8);
  EXPECT_EQ(recorder.crc, static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>("abc"), 3)));
}

// The window trusts every value it reads once `busy` is up: the counters are
// reset before it rises, never after, so a tick cannot show the last scan's.
TEST(Worker, BusyRisesOnlyOnceTheCountersAreReset) {
  TempTree tree;
  const auto root = std::make_shared<DirectoryRoot>(tree.Root().string());
  StepQueue queue;
  Recorder recorder;
  constexpr std::int64_t kLastScansCount = std::int64_t{1} << 50;
  int seen = 0;
  for (int round = 0; round < 300; ++round) {
    ScanState.byteCount.store(kLastScansCount);
    ScanState.startSecond.store(0);
    auto worker = std::make_unique<tthread2>(queue, root, recorder);
    // Watch as the window's clock would, only far more often.
    while (!worker->Finished()) {
      if (ScanState.busy.load(std::memory_order_acquire)) {
        ++seen;
        EXPECT_NE(ScanState.byteCount.load(), kLastScansCount) << "round " << round;
        EXPECT_NE(ScanState.startSecond.load(), 0u) << "round " << round;
        break;
      }
      queue.RunPending();
    }
    PumpUntilFinished(queue, *worker);
  }
  EXPECT_GT(seen, 0);  // the watch did see scans under way
}

// A drive that cannot be opened is a failure, with the stop request that
// keeps any CRC from showing.
TEST(Worker, ARootThatCannotBeOpenedEndsWithAReadErrorAndNoResult) {
  TempTree tree;
  const auto root = std::make_shared<DirectoryRoot>(tree.Path("missing").string());
  StepQueue queue;
  Recorder recorder;
  ScanState.worker = std::make_unique<tthread2>(queue, root, recorder);
  PumpUntilFinished(queue, *ScanState.worker);
  EXPECT_EQ(recorder.calls, 1);
  EXPECT_TRUE(recorder.readError);
  EXPECT_TRUE(recorder.stopped);
  EXPECT_EQ(recorder.bytes, 0);
}

}  // namespace
}  // namespace pelorin
