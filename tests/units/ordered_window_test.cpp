// The window of the ordered read core, through its own interface and with
// no file at all: files listed in a directory that has no descriptor, whose
// opens all fail, and directories that could not be listed. So the window's
// bounds, its order across wrap-around and the first failure can be shown
// without a tree; reading files' bytes is left to the end-to-end tests.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <ostream>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "crc32.h"
#include "device_kind.h"
#include "file_identity.h"
#include "file_records.h"
#include "listed_directory.h"
#include "name_path.h"
#include "ordered_reads.h"
#include "read_plan.h"
#include "record_batches.h"
#include "scan_work.h"
#include "unique_fd.h"

namespace pelorin {
namespace {

// Long enough for any machine under any sanitizer: only a fault waits it out.
constexpr auto kPatience = std::chrono::seconds(10);
// Where a walk should be held, a moment to show it is.
constexpr auto kHeldFor = std::chrono::milliseconds(20);
// The register the stream continues: nothing read leaves it as it was.
constexpr std::uint32_t kRegister = 0x1234ABCDu;

template <typename Predicate>
bool Eventually(Predicate predicate) {
  const auto until = std::chrono::steady_clock::now() + kPatience;
  while (!predicate()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

const auto kRoot = std::make_shared<const NameNode>();

std::shared_ptr<const NameNode> Node(const std::string& name) {
  return std::make_shared<const NameNode>(NameNode{kRoot, name});
}

// A listed directory with no descriptor: every file listed in it fails to
// open (EBADF), as a file the user may not read fails.
std::shared_ptr<const ListedDirectory> Unopenable(const std::string& name) {
  return std::make_shared<const ListedDirectory>(UniqueFd(), Node(name), nullptr);
}

// What the records heard, each unreadable thing as (path, directory, errno).
struct Heard {
  std::string path;
  bool isDirectory = false;
  int error = 0;
  bool operator==(const Heard&) const = default;
};

void PrintTo(const Heard& heard, std::ostream* out) {
  *out << heard.path << (heard.isDirectory ? "/ " : " ") << heard.error;
}

class HeardRecords final : public FileRecords {
 public:
  explicit HeardRecords(bool goesOn) : goesOn_(goesOn) {}
  void FileRead(const std::shared_ptr<const NameNode>& directory, std::string_view name, std::uint64_t /*size*/,
                std::uint32_t /*crc*/, FileTime /*modified*/) noexcept override {
    read.push_back(PathOf(directory.get(), name));
  }
  [[nodiscard]] bool GoesOnPastFailures() const noexcept override { return goesOn_; }
  void Unreadable(const std::shared_ptr<const NameNode>& directory, std::string_view name, bool isDirectory,
                  int error) noexcept override {
    unreadable.push_back({PathOf(directory.get(), name), isDirectory, error});
  }
  std::vector<std::string> read;
  std::vector<Heard> unreadable;

 private:
  bool goesOn_;
};

// One scan's core, and the outcome it leaves. A scan still undecided after
// the patience is stopped, so that a walk held for good fails the test
// rather than hangs it.
class Core {
 public:
  explicit Core(const ReadPlan& plan, FileRecords* records = nullptr)
      : reads_(std::make_shared<OrderedReads>(plan, UpdateCrc, FileIdentity{}, 64, kRegister, count_)),
        state_(std::make_unique<ScanWork>(ScanRequest{}, progress_)),
        watchdog_([this, held = std::weak_ptr<OrderedReads>(reads_)] {
          std::unique_lock lock(mutex_);
          if (ended_.wait_for(lock, kPatience, [&] { return over_; })) return;
          timedOut_ = true;
          if (const std::shared_ptr<OrderedReads> reads = held.lock()) reads->Abandon();
        }) {
    reads_->ReportFilesTo(records);
  }
  ~Core() {
    if (reads_) reads_->Abandon();
    EndReaders();
    {
      const std::lock_guard lock(mutex_);
      over_ = true;
      ended_.notify_all();
    }
    watchdog_.join();
    EXPECT_FALSE(timedOut_) << "the scan was still undecided after " << kPatience.count() << " s";
  }
  Core(const Core&) = delete;
  Core& operator=(const Core&) = delete;

  OrderedReads& Reads() { return *reads_; }
  unsigned StartReaders() { return OrderedReads::StartReaders(reads_); }
  // Waits for the outcome, as the thread that awaits the scan does.
  ScanWork& Await() {
    reads_->Await(*state_, stop_);
    return *state_;
  }
  [[nodiscard]] bool Stopped() const { return stop_.stop_requested(); }
  [[nodiscard]] std::int64_t Counted() const { return count_.load(); }
  // Whether every reader let go of the core within the patience, as each
  // does by itself once the outcome is decided.
  bool EndReaders() {
    const std::weak_ptr<OrderedReads> held = reads_;
    reads_.reset();
    return Eventually([&] { return held.expired(); });
  }

 private:
  std::atomic<std::int64_t> count_{0};
  ScanProgress progress_;
  std::shared_ptr<OrderedReads> reads_;
  std::unique_ptr<ScanWork> state_;
  std::stop_source stop_;
  std::mutex mutex_;
  std::condition_variable ended_;
  bool over_ = false;
  bool timedOut_ = false;
  std::thread watchdog_;  // last: it starts once the rest is ready
};

struct NamedPlan {
  const char* what;
  ReadPlan plan;
};

const NamedPlan kPlans[] = {
    {"one reader", kOneReader},
    {"eight readers", PlanFor(DeviceKind::kSolidState)},
    {"three readers", ReadPlan{3, 4 * kReadBlockSize}},
    {"the disk's order", PlanFor(DeviceKind::kRotational)},
    {"the disk's order past the cache", PastCache(PlanFor(DeviceKind::kRotational), true)},
    {"a device past the cache", PastCache(PlanFor(DeviceKind::kSolidState), true)},
};

// A walk on a thread of its own that lists `files` in turn, each handed
// over on its own, and counts those the window took.
class Walk {
 public:
  struct File {
    std::shared_ptr<const ListedDirectory> directory;
    std::string name;
  };
  Walk(OrderedReads& reads, std::vector<File> files)
      : files_(std::move(files)), thread_([this, &reads] {
          for (const File& file : files_) {
            if (!reads.Submit(file.directory, file.name)) break;
            reads.Flush();
            if (reads.Decided().stop_requested()) break;
            handed_.fetch_add(1);
          }
          told_.store(!reads.Submit(files_.front().directory, "after"));
          done_.store(true);
        }) {}
  ~Walk() { thread_.join(); }
  Walk(const Walk&) = delete;
  Walk& operator=(const Walk&) = delete;

  // Whether the window took `count` files and then held the walk.
  ::testing::AssertionResult HeldAfter(std::size_t count) {
    const bool reached = Eventually([&] { return handed_.load() >= count || done_.load(); });
    if (reached) std::this_thread::sleep_for(kHeldFor);
    if (reached && handed_.load() == count && !done_.load()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the window took " << handed_.load() << " files"
                                         << (done_.load() ? ", all there were" : "");
  }
  bool Done() {
    return Eventually([&] { return done_.load(); });
  }
  // Whether a file submitted once the outcome was decided was refused.
  [[nodiscard]] bool Told() const { return told_.load(); }

 private:
  std::vector<File> files_;
  std::atomic<std::size_t> handed_{0};
  std::atomic<bool> done_{false};
  std::atomic<bool> told_{false};
  std::thread thread_;  // last: it starts once the rest is ready
};

std::vector<Walk::File> FilesOf(const std::shared_ptr<const ListedDirectory>& directory, std::size_t count) {
  std::vector<Walk::File> files;
  for (std::size_t i = 0; i < count; ++i) files.push_back({directory, "f" + std::to_string(i)});
  return files;
}

struct Room {
  const char* what;
  ReadPlan plan;
  std::size_t files;
};

// With no reader to fold them, the window takes exactly its files and
// holds the walk at the next; a stop then ends the scan at once, as
// stopped, with nothing failed and the walk told.
TEST(OrderedReads, TheWindowTakesItsFilesAndHoldsTheWalkAtTheNext) {
  // In the disk's order, wider: the more files a sweep takes in, the fewer seeks.
  const Room cases[] = {
      {"one reader", kOneReader, OrderedReads::kFilesAhead},
      {"eight readers", PlanFor(DeviceKind::kSolidState), OrderedReads::kFilesAhead},
      {"the disk's order", PlanFor(DeviceKind::kRotational), OrderedReads::kFilesAheadOnDisk},
      {"the disk's order past the cache", PastCache(PlanFor(DeviceKind::kRotational), true),
       OrderedReads::kFilesAheadOnDisk},
  };
  for (const auto& [what, plan, room] : cases) {
    SCOPED_TRACE(what);
    EXPECT_EQ(OrderedReads::FilesAhead(plan), room);
    Core core(plan);
    Walk walk(core.Reads(), FilesOf(Unopenable("d"), room + 1));
    EXPECT_TRUE(walk.HeldAfter(room));
    core.Reads().Abandon();
    EXPECT_TRUE(walk.Done());
    EXPECT_TRUE(walk.Told());
    const ScanWork& state = core.Await();
    EXPECT_FALSE(state.readError);
    EXPECT_EQ(state.crc, kRegister);
    EXPECT_FALSE(core.Stopped());
    EXPECT_TRUE(core.Reads().Decided().stop_requested());
  }
}

struct Runs {
  const char* what;
  ReadPlan plan;
  std::size_t runs;
};

// The window holds the files of so many directories, counted by runs: a
// directory met again after another counts again. Once full of runs, the
// last run still takes files; a file of another directory waits.
TEST(OrderedReads, TheWindowTakesSoManyRunsOfADirectorysFiles) {
  const auto one = Unopenable("one");
  const auto other = Unopenable("other");
  const Runs cases[] = {
      {"listing order", kOneReader, OrderedReads::kDirectoriesAhead},
      {"the disk's order", PlanFor(DeviceKind::kRotational), OrderedReads::kDirectoriesAheadOnDisk},
  };
  for (const auto& [what, plan, runs] : cases) {
    SCOPED_TRACE(what);
    ASSERT_LT(runs + 5, OrderedReads::FilesAhead(plan));  // runs, not files, fill it
    std::vector<Walk::File> files;
    for (std::size_t i = 0; i < runs; ++i) files.push_back({i % 2 == 0 ? one : other, "f" + std::to_string(i)});
    const auto last = files.back().directory;  // a copy: the vector grows
    for (int i = 0; i < 5; ++i) files.push_back({last, "more" + std::to_string(i)});
    files.push_back({last == one ? other : one, "next"});
    Core core(plan);
    Walk walk(core.Reads(), files);
    EXPECT_TRUE(walk.HeldAfter(runs + 5));
    core.Reads().Abandon();
    EXPECT_TRUE(walk.Done());
  }
}

// Readers that fail on every file, in whatever order they finish: the
// first in listing order decides, with nothing counted, nothing heard of,
// the walk told, and every reader gone by itself.
TEST(OrderedReads, TheFirstFileThatCannotBeOpenedDecidesTheScan) {
  for (const NamedPlan& c : kPlans) {
    SCOPED_TRACE(c.what);
    HeardRecords heard(/*goesOn=*/false);
    Core core(c.plan, &heard);
    ASSERT_GE(core.StartReaders(), 1u);
    const auto directory = Unopenable("d");
    // More than the window and one hand-over: some submit must wait for the fold.
    const std::size_t files = OrderedReads::FilesAhead(c.plan) + OrderedReads::kFilesPerHandOver;
    bool told = false;
    for (std::size_t i = 0; i < files && !told; ++i) told = !core.Reads().Submit(directory, "f" + std::to_string(i));
    core.Reads().EndOfListing();
    EXPECT_TRUE(told);
    const ScanWork& state = core.Await();
    EXPECT_TRUE(state.readError);
    EXPECT_EQ(state.errorCode, EBADF);
    EXPECT_EQ(state.errorPath, "d/f0");
    EXPECT_EQ(state.crc, kRegister);
    EXPECT_TRUE(core.Stopped());
    EXPECT_EQ(core.Counted(), 0);
    EXPECT_TRUE(heard.read.empty());
    EXPECT_TRUE(heard.unreadable.empty());
    EXPECT_TRUE(core.EndReaders());
  }
}

// Where the scan goes on past failures, each file and directory that
// cannot be read is named in its place: across more files than the window
// holds and more directories than it takes, with every reader racing, in
// listing order all the same. Nothing is read, so the register is as it was.
TEST(OrderedReads, WhereTheScanGoesOnEachUnreadableThingIsNamedInListingOrder) {
  for (const NamedPlan& c : kPlans) {
    SCOPED_TRACE(c.what);
    HeardRecords heard(/*goesOn=*/true);
    Core core(c.plan, &heard);
    ASSERT_TRUE(core.Reads().GoesOnPastFailures());
    ASSERT_GE(core.StartReaders(), 1u);
    std::vector<Heard> expected;
    for (int d = 0; d < 40; ++d) {
      const std::string name = "d" + std::to_string(d);
      const auto directory = Unopenable(name);
      for (int f = 0; f < 15; ++f) {
        const std::string file = "f" + std::to_string(f);
        ASSERT_TRUE(core.Reads().Submit(directory, file));
        expected.push_back({std::string(name).append("/").append(file), false, EBADF});
      }
      if (d % 4 == 3) {
        // Named by its parent: here the directory just listed.
        core.Reads().SubmitUnreadableDirectory(directory->SharedPath(), "locked", EACCES);
        expected.push_back({name + "/locked", true, EACCES});
      }
    }
    core.Reads().SubmitUnreadableDirectory(kRoot, "top", EACCES);
    expected.push_back({"top", true, EACCES});
    // The last is a file, which the readers may still be at when the listing ends.
    ASSERT_TRUE(core.Reads().Submit(Unopenable("z"), "last"));
    expected.push_back({"z/last", false, EBADF});
    core.Reads().EndOfListing();
    const ScanWork& state = core.Await();
    EXPECT_FALSE(state.readError);
    EXPECT_EQ(state.crc, kRegister);
    EXPECT_FALSE(core.Stopped());
    EXPECT_EQ(core.Counted(), 0);
    EXPECT_TRUE(heard.read.empty());
    EXPECT_EQ(heard.unreadable, expected);
    EXPECT_TRUE(core.EndReaders());
  }
}

// A failure of the walk itself (memory, descriptors) ends even a scan that
// goes on: it is the scan's failure, with its path. The files before it
// are fewer than a batch, so none was reported yet, and a failed scan
// reports nothing more.
TEST(OrderedReads, AFailureOfTheWalkEndsEvenAScanThatGoesOn) {
  for (const NamedPlan& c : kPlans) {
    SCOPED_TRACE(c.what);
    HeardRecords heard(/*goesOn=*/true);
    Core core(c.plan, &heard);
    ASSERT_GE(core.StartReaders(), 1u);
    const auto directory = Unopenable("d");
    for (std::size_t f = 0; f < RecordBatches::kRecordsPerBatch / 2; ++f)
      ASSERT_TRUE(core.Reads().Submit(directory, "f" + std::to_string(f)));
    core.Reads().SubmitFailure("d/sub", ENOMEM);
    for (int f = 0; f < 20; ++f) core.Reads().Submit(directory, "after" + std::to_string(f));
    core.Reads().EndOfListing();
    const ScanWork& state = core.Await();
    EXPECT_TRUE(state.readError);
    EXPECT_EQ(state.errorCode, ENOMEM);
    EXPECT_EQ(state.errorPath, "d/sub");
    EXPECT_TRUE(core.Stopped());
    EXPECT_TRUE(heard.unreadable.empty());
    EXPECT_TRUE(core.EndReaders());
  }
}

// Readers start as files come to be read, one for each up to the plan's
// count: a scan of one file starts one thread, a scan of many all of them.
TEST(OrderedReads, ReadersStartAsFilesComeUpToThePlansCount) {
  for (const NamedPlan& c : {kPlans[1], kPlans[2]}) {
    for (const unsigned files : {1u, 2u, c.plan.readers + 5}) {
      SCOPED_TRACE(std::string(c.what) + ", " + std::to_string(files) + " files");
      HeardRecords heard(/*goesOn=*/true);
      Core core(c.plan, &heard);
      ASSERT_EQ(core.StartReaders(), 1u);
      EXPECT_EQ(core.Reads().ReadersStarted(), 1u);
      const auto directory = Unopenable("d");
      for (unsigned i = 0; i < files; ++i) ASSERT_TRUE(core.Reads().Submit(directory, "f" + std::to_string(i)));
      core.Reads().EndOfListing();
      const ScanWork& state = core.Await();
      EXPECT_FALSE(state.readError);
      EXPECT_EQ(heard.unreadable.size(), files);
      EXPECT_EQ(core.Reads().ReadersStarted(), std::min(files, c.plan.readers));
      EXPECT_TRUE(core.EndReaders());
    }
  }
}

}  // namespace
}  // namespace pelorin
