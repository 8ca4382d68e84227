// The parallel readers against the one-reader walk, on seeded random trees:
// the same CRC, count and failure, bit for bit, whatever the plan.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "read_ahead.h"
#include "read_plan.h"
#include "scan_state.h"
#include "temp_tree.h"
#include "volume_walker.h"

namespace pelorin {
namespace {

namespace fs = std::filesystem;
using test::TempTree;

struct Result {
  std::uint32_t crc = 0;
  std::int64_t bytes = 0;
  bool readError = false;
  std::string errorPath;
  int errorCode = 0;
};

Result Scan(const fs::path& root, const ReadPlan& plan) {
  auto state = std::make_unique<TScanState>();
  std::atomic<bool> stop{false};
  state->crc = 0xFFFFFFFFu;
  ScanFolder(UniqueFd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)), *state, stop, plan);
  return {state->crc ^ 0xFFFFFFFFu, state->byteCount.load(), state->readError, state->errorPath, state->errorCode};
}

constexpr std::uint64_t kChunk = 4 * kReadBlockSize;

// The sizes where a block, a chunk or the end of a file is met exactly or
// missed by one byte, and files of several chunks.
std::uint64_t PickSize(std::mt19937& random) {
  static constexpr std::uint64_t kEdges[] = {0,          1,      kReadBlockSize - 1, kReadBlockSize, kReadBlockSize + 1,
                                             kChunk - 1, kChunk, kChunk + 1,         3 * kChunk + 7, 5 * kChunk};
  if (random() % 3 != 0) return kEdges[random() % std::size(kEdges)];
  return random() % (2 * kChunk);
}

// Deep and wide at random: empty directories, directories wider than the
// readers' window, chains deeper than a few levels.
void Grow(const TempTree& tree, const std::string& at, int depth, std::mt19937& random) {
  const bool wide = random() % 11 == 0;
  const int count = wide ? static_cast<int>(ReadAhead::kPiecesAhead) + 40 : static_cast<int>(random() % 8);
  for (int i = 0; i < count; ++i) {
    const std::string name = at + "f" + std::to_string(i);
    const std::uint64_t size = wide ? random() % 300 : PickSize(random);
    tree.File(name, test::RandomBytes(static_cast<std::size_t>(size), static_cast<std::uint32_t>(random())));
  }
  if (depth >= 12) return;
  const int subdirectories = random() % 4 == 0 ? 0 : static_cast<int>(random() % 3) + (depth < 2 ? 2 : 0);
  for (int d = 0; d < subdirectories; ++d) {
    const std::string sub = at + "d" + std::to_string(d);
    tree.Dir(sub);
    Grow(tree, sub + "/", depth + 1, random);
  }
}

// The random tree of a seed, and what is left of the seed's numbers.
struct Fixture {
  explicit Fixture(std::uint32_t seed) : random(seed) { Grow(tree, "", 0, random); }
  std::mt19937 random;
  TempTree tree;
};

const ReadPlan kPlans[] = {
    {2, kChunk},
    {8, kChunk - kReadBlockSize},  // a chunk one block short of the edges
    {5, kReadBlockSize},           // every block a chunk of its own
    PlanFor(DeviceKind::kSolidState),
};

void ExpectSame(const Result& one, const Result& many, const ReadPlan& plan) {
  const std::string where = std::to_string(plan.readers) + " readers, chunks of " + std::to_string(plan.chunkSize);
  EXPECT_EQ(many.crc, one.crc) << where;
  EXPECT_EQ(many.bytes, one.bytes) << where;
  EXPECT_EQ(many.readError, one.readError) << where;
  EXPECT_EQ(many.errorPath, one.errorPath) << where;
  EXPECT_EQ(many.errorCode, one.errorCode) << where;
}

TEST(ParallelScan, GivesTheOneReaderResultOnRandomTrees) {
  for (std::uint32_t seed = 1; seed <= 6; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    const Fixture random(seed);
    const test::Expected oracle = test::ExpectedScan(random.tree.Root());
    const Result one = Scan(random.tree.Root(), kOneReader);
    EXPECT_FALSE(one.readError);
    EXPECT_EQ(one.crc, oracle.crc);
    EXPECT_EQ(one.bytes, oracle.bytes);
    for (const ReadPlan& plan : kPlans) ExpectSame(one, Scan(random.tree.Root(), plan), plan);
  }
}

// Files that cannot be opened, at random places: the first in listing
// order is the failure on every path, with the bytes before it counted.
TEST(ParallelScan, FailsAtTheSameFileWithTheSameCount) {
  for (std::uint32_t seed = 11; seed <= 16; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    Fixture random(seed);
    std::vector<fs::path> all;
    for (const auto& entry : fs::recursive_directory_iterator(random.tree.Root()))
      if (entry.is_regular_file()) all.push_back(entry.path());
    ASSERT_FALSE(all.empty());
    for (int i = 0; i < 3; ++i) ::chmod(all[random.random() % all.size()].c_str(), 0);
    const test::ScopedNoDacOverride ordinaryUser;
    const Result one = Scan(random.tree.Root(), kOneReader);
    EXPECT_TRUE(one.readError);
    EXPECT_EQ(one.errorCode, EACCES);
    for (const ReadPlan& plan : kPlans) ExpectSame(one, Scan(random.tree.Root(), plan), plan);
  }
}

}  // namespace
}  // namespace pelorin
