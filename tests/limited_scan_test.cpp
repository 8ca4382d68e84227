// A scan held to a rate, on every plan of the read core: the same CRC and
// count as without, and the bytes the readers took from the rate are the
// bytes they read, no more and no less; what a resumed run knows already
// takes none. On a clock moved by hand, so that nothing here waits.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <zlib.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "file_records.h"
#include "hand_clock.h"
#include "read_limiter.h"
#include "read_plan.h"
#include "scan_outcome.h"
#include "temp_tree.h"

namespace pelorin {
namespace {

using test::HandClock;
using test::TempTree;

constexpr std::uint64_t kRate = 10'000'000;
constexpr std::uint64_t kChunk = 4 * kReadBlockSize;

// Files at a block's and a chunk's edges, of several chunks, and empty.
const std::vector<std::uint64_t> kSizes = {0,          1,      kReadBlockSize - 1, kReadBlockSize, kReadBlockSize + 1,
                                           kChunk - 1, kChunk, 3 * kChunk + 7,     1'100'000,      70'000};

struct Plan {
  const char* name;
  ReadPlan plan;
};

std::vector<Plan> Plans() {
  ReadPlan walk;
  walk.readers = 0;
  ReadPlan parallel;
  parallel.readers = 8;
  parallel.chunkSize = kChunk;
  parallel.readSize = 2 * kReadBlockSize;
  ReadPlan disk = parallel;
  disk.readers = 2;
  disk.order = ClaimOrder::kDiskPlace;
  return {{"the walk alone", walk}, {"one reader", kOneReader}, {"eight readers", parallel}, {"disk order", disk}};
}

// Knows the CRC of the files whose names start with "known", as a journal
// would; hears of the others.
class KnownRecords final : public FileRecords {
 public:
  explicit KnownRecords(std::map<std::string, std::uint32_t> known) : known_(std::move(known)) {}
  void FileRead(const std::shared_ptr<const NameNode>& /*directory*/, std::string_view /*name*/, std::uint64_t /*size*/,
                std::uint32_t /*crc*/, FileTime /*modified*/) noexcept override {}
  [[nodiscard]] std::optional<KnownFile> Known(const std::shared_ptr<const NameNode>& /*directory*/,
                                               std::string_view name, std::uint64_t /*size*/,
                                               const FileVersion& /*version*/) const noexcept override {
    const auto found = known_.find(std::string(name));
    if (found == known_.end()) return std::nullopt;
    return KnownFile{found->second, {}};
  }

 private:
  const std::map<std::string, std::uint32_t> known_;
};

struct Tree {
  TempTree tree;
  std::uint64_t bytes = 0;       // every file's
  std::uint64_t knownBytes = 0;  // the known files'
  std::map<std::string, std::uint32_t> known;

  Tree() {
    tree.Dir("d");
    for (std::size_t i = 0; i < kSizes.size(); ++i) {
      const std::vector<std::uint8_t> data = test::RandomBytes(kSizes[i], static_cast<std::uint32_t>(i + 1));
      // Every third file known already, large ones among them.
      const bool isKnown = i % 3 == 1;
      const std::string name = (isKnown ? "known" : "file") + std::to_string(i);
      tree.File((i % 2 == 0 ? "d/" : "") + name, data);
      bytes += data.size();
      if (isKnown) {
        known[name] = static_cast<std::uint32_t>(crc32(0, data.data(), static_cast<uInt>(data.size())));
        knownBytes += data.size();
      }
    }
  }

  [[nodiscard]] ScanRequest Request(const ReadPlan& plan) const {
    return test::RequestFor(UniqueFd(::open(tree.Root().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)), plan);
  }
};

// A scan of `tree` on `plan` at the rate, hearing of files in `records`
// where given: what it came to, and the bytes its readers took from the
// rate (the hand clock's time).
std::pair<test::ScanOutcome, double> ScanLimited(const Tree& tree, const ReadPlan& plan, FileRecords* records) {
  const TokenBucket::Time start(0);
  auto owned = std::make_unique<HandClock>(start);
  HandClock& clock = *owned;
  // Kept here too: the clock is the limiter's, which the readers let go of.
  const auto limiter = std::make_shared<ReadLimiter>(kRate, std::move(owned));
  ScanRequest request = tree.Request(plan);
  request.records = records;
  request.limiter = limiter;
  const test::ScanOutcome outcome = test::ScanRoot(std::move(request));
  return {outcome, (clock.Now() - start).count() * kRate / 1e9};
}

TEST(LimitedScan, EveryPlanTakesFromTheRateTheBytesItReadsAndNoneForWhatIsKnown) {
  const Tree tree;
  ASSERT_GT(tree.knownBytes, kChunk);
  KnownRecords known(tree.known);
  for (const Plan& p : Plans()) {
    SCOPED_TRACE(p.name);
    const test::ScanOutcome free = test::ScanRoot(tree.Request(p.plan));
    EXPECT_EQ(free.bytes, static_cast<std::int64_t>(tree.bytes));
    for (FileRecords* records : {static_cast<FileRecords*>(nullptr), static_cast<FileRecords*>(&known)}) {
      SCOPED_TRACE(records != nullptr ? "with files known" : "all read");
      const auto [limited, taken] = ScanLimited(tree, p.plan, records);
      EXPECT_EQ((std::pair{limited.crc, limited.bytes}), (std::pair{free.crc, free.bytes}));
      EXPECT_FALSE(limited.readError);
      EXPECT_NEAR(taken, static_cast<double>(tree.bytes - (records != nullptr ? tree.knownBytes : 0)), 1.0);
    }
  }
}

TEST(LimitedScan, AStopWhileReadersSleepForTheRateEndsTheScanStopped) {
  const Tree tree;
  for (const Plan& p : Plans()) {
    SCOPED_TRACE(p.name);
    // The steady clock, at the least rate: the tree would take seconds.
    ScanRequest request = tree.Request(p.plan);
    request.limiter = std::make_shared<ReadLimiter>(100'000);
    auto scan = std::make_unique<test::Scanned>();
    std::stop_source stop;
    std::jthread stopper([&stop] {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      stop.request_stop();
    });
    test::RunInto(*scan, std::move(request), stop.get_token());
    EXPECT_EQ(scan->result.outcome, ScanResult::Outcome::kStopped);
    EXPECT_EQ(scan->result.crc, std::nullopt);
    EXPECT_LT(scan->byteCount.load(), static_cast<std::int64_t>(tree.bytes));
  }
}

}  // namespace
}  // namespace pelorin
