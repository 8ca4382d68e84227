// Files folded, on their way to the scan's records: in order, a batch at a
// time or once the first has waited, and none once a close without the
// rest.
#include "record_batches.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "file_records.h"
#include "name_path.h"

namespace pelorin {
namespace {

constexpr std::size_t kBatch = RecordBatches::kRecordsPerBatch;
// Long enough for any machine under any sanitizer: only a fault waits it out.
constexpr auto kPatience = std::chrono::seconds(10);
// A hand-over time no test outlasts: batches are handed over full only.
constexpr std::chrono::milliseconds kNever = std::chrono::hours(1);

// One record as the records heard of it.
struct Heard {
  const NameNode* directory = nullptr;
  std::string name;
  std::uint64_t size = 0;
  std::uint32_t crc = 0;
  FileTime modified;
  bool unreadable = false;
  bool isDirectory = false;
  int error = 0;
  bool operator==(const Heard&) const = default;
};

void PrintTo(const Heard& heard, std::ostream* out) {
  *out << (heard.unreadable ? "unreadable " : "read ") << heard.name << " size " << heard.size << " crc " << heard.crc
       << " modified " << heard.modified.seconds << "." << heard.modified.nanoseconds
       << (heard.isDirectory ? " directory" : "") << " error " << heard.error;
}

// Keeps what it hears. With a gate, the first file it hears of holds it
// until the gate opens.
class HeardRecords final : public FileRecords {
 public:
  explicit HeardRecords(bool gated = false) : gateOpen_(!gated) {}

  void FileRead(const std::shared_ptr<const NameNode>& directory, std::string_view name, std::uint64_t size,
                std::uint32_t crc, FileTime modified) noexcept override {
    Hear({directory.get(), std::string(name), size, crc, modified});
  }
  void Unreadable(const std::shared_ptr<const NameNode>& directory, std::string_view name, bool isDirectory,
                  int error) noexcept override {
    Hear({directory.get(), std::string(name), 0, 0, {}, true, isDirectory, error});
  }

  // Whether `count` records were heard of within the patience.
  bool AwaitHeard(std::size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kPatience, [&] { return heard_.size() >= count; });
  }
  // Whether the first record is being heard of, held at the gate.
  bool AwaitAtGate() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kPatience, [&] { return atGate_; });
  }
  void OpenGate() {
    const std::lock_guard lock(mutex_);
    gateOpen_ = true;
    changed_.notify_all();
  }
  std::vector<Heard> All() {
    const std::lock_guard lock(mutex_);
    return heard_;
  }

 private:
  void Hear(Heard heard) {
    std::unique_lock lock(mutex_);
    atGate_ = true;
    changed_.notify_all();
    changed_.wait_for(lock, kPatience, [&] { return gateOpen_; });
    heard_.push_back(std::move(heard));
    changed_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Heard> heard_;
  bool gateOpen_;
  bool atGate_ = false;
};

// Records whose files' records are made ahead: each made on a thread that
// is not the reporter's, of the file it names; a name beginning with "x"
// is left not made, and heard of as ever. With a gate, the first file made
// is held there until the gate opens.
class MadeAheadRecords final : public FileRecords {
 public:
  explicit MadeAheadRecords(bool gated = false) : heard_(gated) {}

  void FileRead(const std::shared_ptr<const NameNode>& directory, std::string_view name, std::uint64_t size,
                std::uint32_t crc, FileTime modified) noexcept override {
    heard_.FileRead(directory, name, size, crc, modified);
  }
  void Unreadable(const std::shared_ptr<const NameNode>& directory, std::string_view name, bool isDirectory,
                  int error) noexcept override {
    heard_.Unreadable(directory, name, isDirectory, error);
  }
  [[nodiscard]] std::unique_ptr<RecordPreparer> Preparer() const noexcept override {
    return std::make_unique<Making>(const_cast<MadeAheadRecords&>(*this));
  }
  void FilePrepared(const std::shared_ptr<const NameNode>& directory, std::string_view name, std::uint64_t size,
                    std::uint32_t crc, const Digest& /*digest*/, const FileVersion& version,
                    PreparedRecord& record) noexcept override {
    {
      const std::lock_guard lock(mutex_);
      reporter_ = std::this_thread::get_id();
      if (record.text != MadeOf(name, size, crc, version) || record.number != size + 1) ++wronglyMade_;
      ++prepared_;
    }
    heard_.FileRead(directory, name, size, crc, version.modified);
  }
  void BatchHeard() noexcept override {
    const std::lock_guard lock(mutex_);
    ++batches_;
  }

  HeardRecords& Heard() { return heard_; }
  struct Tally {
    std::size_t prepared = 0;
    std::size_t wronglyMade = 0;
    std::size_t batches = 0;
    bool madeOnTheReporter = false;
  };
  Tally Counted() {
    const std::lock_guard lock(mutex_);
    return {prepared_, wronglyMade_, batches_, makers_.contains(reporter_)};
  }

 private:
  static std::string MadeOf(std::string_view name, std::uint64_t size, std::uint32_t crc, const FileVersion& version) {
    return std::string(name) + " " + std::to_string(size) + " " + std::to_string(crc) + " " +
           std::to_string(version.modified.seconds);
  }
  class Making final : public RecordPreparer {
   public:
    explicit Making(MadeAheadRecords& records) : records_(records) {}
    void Prepare(const std::shared_ptr<const NameNode>& /*directory*/, std::string_view name, std::uint64_t size,
                 std::uint32_t crc, const Digest& /*digest*/, const FileVersion& version,
                 PreparedRecord& record) noexcept override {
      records_.Made();
      if (name.starts_with('x')) return;
      record.text = MadeOf(name, size, crc, version);
      record.number = size + 1;
      record.made = true;
    }

   private:
    MadeAheadRecords& records_;
  };
  void Made() {
    const std::lock_guard lock(mutex_);
    makers_.insert(std::this_thread::get_id());
  }

  HeardRecords heard_;
  std::mutex mutex_;
  std::set<std::thread::id> makers_;
  std::thread::id reporter_;
  std::size_t prepared_ = 0;
  std::size_t wronglyMade_ = 0;
  std::size_t batches_ = 0;
};

// The thread that awaits a scan, reporting.
class Reporter {
 public:
  Reporter(RecordBatches& batches, FileRecords& records)
      : thread_([this, &batches, &records] {
          batches.ReportTo(records);
          const std::lock_guard lock(mutex_);
          done_ = true;
          ended_.notify_all();
        }) {}
  ~Reporter() { thread_.join(); }
  Reporter(const Reporter&) = delete;
  Reporter& operator=(const Reporter&) = delete;

  bool EndsWithin(std::chrono::milliseconds time) {
    std::unique_lock lock(mutex_);
    return ended_.wait_for(lock, time, [&] { return done_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable ended_;
  bool done_ = false;
  std::thread thread_;  // last: it starts once the rest is ready
};

// A version as a file system gives one, its modification time as given:
// the records hear that time alone.
FileVersion ModifiedAt(FileTime modified) { return {modified, {modified.seconds, 1}, 2049, 12}; }

std::shared_ptr<const NameNode> Directory(const char* name) {
  return std::make_shared<const NameNode>(NameNode{nullptr, name});
}

// Files named f<first>... of `directory`, each with its number as its size.
std::vector<Heard> PushFiles(RecordBatches& batches, const std::shared_ptr<const NameNode>& directory,
                             std::size_t first, std::size_t count) {
  std::vector<Heard> pushed;
  for (std::size_t i = first; i < first + count; ++i) {
    std::string name = "f" + std::to_string(i);
    pushed.push_back(
        {directory.get(), name, i, static_cast<std::uint32_t>(i * 7), FileTime{static_cast<std::int64_t>(i), 0}});
    EXPECT_TRUE(batches.Push(directory, name, i, static_cast<std::uint32_t>(i * 7), Digest{},
                             ModifiedAt(FileTime{static_cast<std::int64_t>(i), 0})));
  }
  return pushed;
}

// Files read and files and directories that could not be, as they came,
// with the largest values each field takes.
TEST(RecordBatches, ReportsWhatWasQueuedInOrderOnceClosedWithTheRest) {
  RecordBatches batches;
  const auto top = Directory("top");
  const auto sub = Directory("sub");
  std::string names[] = {"a", "b", "c", "d", "e"};
  ASSERT_TRUE(batches.Push(top, names[0], 3, 0xDEADBEEF, Digest{}, ModifiedAt({1'700'000'000, 999'999'999})));
  ASSERT_TRUE(batches.PushUnreadable(sub, names[1], false, 13));
  ASSERT_TRUE(batches.Push(sub, names[2], std::numeric_limits<std::uint64_t>::max(), 0xFFFFFFFF, Digest{},
                           ModifiedAt({std::numeric_limits<std::int64_t>::min(), 0})));
  ASSERT_TRUE(batches.PushUnreadable(top, names[3], true, 2));
  ASSERT_TRUE(batches.Push(top, names[4], 0, 0, Digest{}, ModifiedAt({std::numeric_limits<std::int64_t>::max(), 0})));
  batches.Close(true);
  HeardRecords heard;
  batches.ReportTo(heard);  // closed: reports the rest and returns
  const std::vector<Heard> expected = {
      {top.get(), "a", 3, 0xDEADBEEF, {1'700'000'000, 999'999'999}},
      {sub.get(), "b", 0, 0, {}, true, false, 13},
      {sub.get(),
       "c",
       std::numeric_limits<std::uint64_t>::max(),
       0xFFFFFFFF,
       {std::numeric_limits<std::int64_t>::min(), 0}},
      {top.get(), "d", 0, 0, {}, true, true, 2},
      {top.get(), "e", 0, 0, {std::numeric_limits<std::int64_t>::max(), 0}},
  };
  EXPECT_EQ(heard.All(), expected);
}

struct Closes {
  const char* what;
  std::size_t queued;
  std::vector<bool> deliverRest;  // each close, in turn
  std::size_t heard;
};

// A scan that fails or stops reports nothing more; only the first close
// counts.
TEST(RecordBatches, TheFirstCloseDecidesWhetherTheRestIsReported) {
  const Closes cases[] = {
      {"with the rest", 5, {true}, 5},
      {"without the rest", 5, {false}, 0},
      {"with, then without", 5, {true, false}, 5},
      {"without, then with", 5, {false, true}, 0},
      {"nothing queued", 0, {true}, 0},
      {"more than a batch, without", kBatch + 1, {false}, 0},
  };
  for (const Closes& c : cases) {
    SCOPED_TRACE(c.what);
    RecordBatches batches;
    const std::vector<Heard> pushed = PushFiles(batches, Directory("d"), 0, c.queued);
    for (const bool rest : c.deliverRest) batches.Close(rest);
    HeardRecords heard;
    batches.ReportTo(heard);
    EXPECT_EQ(heard.All(), std::vector<Heard>(pushed.begin(), pushed.begin() + static_cast<std::ptrdiff_t>(c.heard)));
  }
}

// Fewer than a batch wait for more, or for the close (or the hand-over
// time, an hour here); a full batch is reported while the scan goes on.
TEST(RecordBatches, AFullBatchIsReportedWhileTheScanGoesOn) {
  RecordBatches batches(kNever);
  HeardRecords heard;
  const auto directory = Directory("d");
  std::vector<Heard> pushed;
  {
    Reporter reporter(batches, heard);
    pushed = PushFiles(batches, directory, 0, kBatch - 1);
    // The reporter had its chance to report what is not yet a batch.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(heard.All().empty());
    const std::vector<Heard> last = PushFiles(batches, directory, kBatch - 1, 1);
    pushed.insert(pushed.end(), last.begin(), last.end());
    EXPECT_TRUE(heard.AwaitHeard(kBatch));
    EXPECT_FALSE(reporter.EndsWithin(std::chrono::milliseconds(0)));
    const std::vector<Heard> rest = PushFiles(batches, directory, kBatch, 10);
    pushed.insert(pushed.end(), rest.begin(), rest.end());
    batches.Close(true);
    EXPECT_TRUE(reporter.EndsWithin(kPatience));
  }
  EXPECT_EQ(heard.All(), pushed);
}

// Readers never wait for the report: files queue on while a batch is
// being reported. A close without the rest lets that batch finish, and
// nothing after it is reported, made ahead or not.
TEST(RecordBatches, ACloseWithoutTheRestEndsTheReportAfterTheBatchInHand) {
  for (const bool madeAhead : {false, true}) {
    SCOPED_TRACE(madeAhead ? "made ahead" : "made in turn");
    RecordBatches batches(kNever);
    HeardRecords inTurn(/*gated=*/true);
    MadeAheadRecords ahead(/*gated=*/true);
    FileRecords& records = madeAhead ? static_cast<FileRecords&>(ahead) : inTurn;
    HeardRecords& heard = madeAhead ? ahead.Heard() : inTurn;
    const auto directory = Directory("d");
    std::vector<Heard> inHand;
    {
      // Made ahead only once the reporter has fallen behind: queued before it starts.
      const std::size_t first = madeAhead ? RecordBatches::kFallenBehind + kBatch : kBatch;
      inHand = PushFiles(batches, directory, 0, first);
      Reporter reporter(batches, records);
      ASSERT_TRUE(heard.AwaitAtGate());
      // Batches more, queued (and made) while the reporter is held.
      PushFiles(batches, directory, first, 5 * kBatch);
      batches.Close(false);
      EXPECT_FALSE(reporter.EndsWithin(std::chrono::milliseconds(0)));
      heard.OpenGate();
      EXPECT_TRUE(reporter.EndsWithin(kPatience));
    }
    EXPECT_EQ(heard.All(), inHand);
  }
}

// A drive of a few large files: the files folded are reported soon after
// their fold, a batch or not, and the report goes on for the next ones.
TEST(RecordBatches, FewerThanABatchAreReportedOnceTheFirstHasWaitedTheHandOver) {
  RecordBatches batches;
  HeardRecords heard;
  const auto directory = Directory("d");
  std::vector<Heard> pushed;
  {
    Reporter reporter(batches, heard);
    for (std::size_t round = 0; round < 3; ++round) {
      const std::vector<Heard> more = PushFiles(batches, directory, pushed.size(), round + 1);
      pushed.insert(pushed.end(), more.begin(), more.end());
      const auto queued = std::chrono::steady_clock::now();
      ASSERT_TRUE(heard.AwaitHeard(pushed.size())) << round;
      EXPECT_GE(std::chrono::steady_clock::now() - queued, RecordBatches::kHandOverAfter / 2) << "not held at all";
      EXPECT_FALSE(reporter.EndsWithin(std::chrono::milliseconds(0)));
    }
    batches.Close(true);
    EXPECT_TRUE(reporter.EndsWithin(kPatience));
  }
  EXPECT_EQ(heard.All(), pushed);
}

TEST(RecordBatches, AwaitingTheCloseReturnsOnceClosed) {
  RecordBatches closedBefore;
  closedBefore.Close(false);
  closedBefore.AwaitClose();  // at once

  RecordBatches batches;
  std::mutex mutex;
  std::condition_variable ended;
  bool done = false;
  std::thread awaiting([&] {
    batches.AwaitClose();
    const std::lock_guard lock(mutex);
    done = true;
    ended.notify_all();
  });
  // A full batch wakes a reporter, not the thread that only awaits the close.
  PushFiles(batches, Directory("d"), 0, kBatch);
  {
    std::unique_lock lock(mutex);
    EXPECT_FALSE(ended.wait_for(lock, std::chrono::milliseconds(20), [&] { return done; }));
  }
  batches.Close(true);
  {
    std::unique_lock lock(mutex);
    EXPECT_TRUE(ended.wait_for(lock, kPatience, [&] { return done; }));
  }
  awaiting.join();
}

// A reporter fallen behind has the rest made ahead, and still hears of
// files in the order queued, files and failures alike, each with what was
// made of it; a file whose record could not be made is heard of unmade in
// its place.
TEST(RecordBatches, RecordsMadeAheadAreHeardInOrderWithWhatWasMadeOfEach) {
  RecordBatches batches(kNever);
  MadeAheadRecords records;
  const auto top = Directory("top");
  std::vector<Heard> pushed;
  std::size_t unmade = 0;
  {
    for (std::size_t i = 0; i < RecordBatches::kFallenBehind + 3 * kBatch + 17; ++i) {
      std::string name = (i % 11 == 3 ? "x" : "f") + std::to_string(i);
      if (i % 50 == 49) {
        pushed.push_back({top.get(), name, 0, 0, {}, true, i % 100 == 99, 13});
        ASSERT_TRUE(batches.PushUnreadable(top, name, i % 100 == 99, 13));
        continue;
      }
      if (name[0] == 'x') ++unmade;
      const FileTime modified{static_cast<std::int64_t>(i), 0};
      pushed.push_back({top.get(), name, i, static_cast<std::uint32_t>(i * 7), modified});
      ASSERT_TRUE(batches.Push(top, name, i, static_cast<std::uint32_t>(i * 7), Digest{}, ModifiedAt(modified)));
    }
    Reporter reporter(batches, records);
    const std::vector<Heard> more = PushFiles(batches, top, pushed.size(), 2 * kBatch);  // while it reports
    pushed.insert(pushed.end(), more.begin(), more.end());
    batches.Close(true);
    EXPECT_TRUE(reporter.EndsWithin(kPatience));
  }
  EXPECT_EQ(records.Heard().All(), pushed);
  const MadeAheadRecords::Tally tally = records.Counted();
  const std::size_t failures = (RecordBatches::kFallenBehind + 3 * kBatch + 17) / 50;
  EXPECT_EQ(tally.prepared, pushed.size() - failures - unmade);
  EXPECT_EQ(tally.wronglyMade, 0u);
  EXPECT_FALSE(tally.madeOnTheReporter);
  EXPECT_GT(tally.batches, 0u);
}

// The records are asked from readers only while the batches are open, and
// a close waits for one still asking: records that may be gone once the
// scan is decided are never asked.
TEST(RecordBatches, RecordsAreAskedOnlyWhileOpenAndACloseWaitsForThoseAsking) {
  RecordBatches batches;
  std::mutex mutex;
  std::condition_variable changed;
  bool asking = false;
  bool answer = false;
  bool closed = false;
  std::thread reader([&] {
    EXPECT_TRUE(batches.AskWhileOpen([&] {
      std::unique_lock lock(mutex);
      asking = true;
      changed.notify_all();
      changed.wait_for(lock, kPatience, [&] { return answer; });
    }));
  });
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, kPatience, [&] { return asking; }));
  }
  std::thread closing([&] {
    batches.Close(true);
    const std::lock_guard lock(mutex);
    closed = true;
    changed.notify_all();
  });
  {
    std::unique_lock lock(mutex);
    EXPECT_FALSE(changed.wait_for(lock, std::chrono::milliseconds(20), [&] { return closed; }));
    answer = true;
    changed.notify_all();
    EXPECT_TRUE(changed.wait_for(lock, kPatience, [&] { return closed; }));
  }
  reader.join();
  closing.join();
  bool askedAfter = false;
  EXPECT_FALSE(batches.AskWhileOpen([&] { askedAfter = true; }));
  EXPECT_FALSE(askedAfter);
}

}  // namespace
}  // namespace pelorin
