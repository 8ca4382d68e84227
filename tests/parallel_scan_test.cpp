// The parallel readers against the one-reader walk, on seeded random trees:
// the same CRC, count and failure, bit for bit, whatever the plan.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <zlib.h>

#include <array>
#include <atomic>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <random>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

#include "crc32.h"
#include "file_reader.h"
#include "file_records.h"
#include "name_path.h"
#include "ordered_reads.h"
#include "range_reader.h"
#include "read_plan.h"
#include "scan_outcome.h"
#include "temp_tree.h"
#include "thread_limit.h"

namespace pelorin {
namespace {

namespace fs = std::filesystem;
using test::TempTree;

using Result = test::ScanOutcome;

Result Scan(const fs::path& root, const ReadPlan& plan) {
  return test::ScanRoot(UniqueFd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)), plan);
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
  const int count = wide ? static_cast<int>(OrderedReads::kFilesAhead) + 40 : static_cast<int>(random() % 8);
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
    {8, kChunk - kReadBlockSize, 0, 3 * kReadBlockSize},  // a chunk one block short of the edges, odd reads
    {5, kReadBlockSize},                                  // every block a chunk of its own
    PlanFor(DeviceKind::kSolidState),
    {8, kChunk, 1},                    // one reader at a time while the files are in memory
    PlanFor(DeviceKind::kRotational),  // one reader, in the order the files lie on the disk
    {0},                               // no reader thread: the walk reads each file itself
};

struct AlignedFree {
  void operator()(std::uint8_t* buffer) const noexcept {
    ::operator delete[](buffer, std::align_val_t{kDirectReadAlignment});
  }
};

// Leaves the file's bytes on the device only, as a cold drive has them.
void Evict(const fs::path& file) {
  const UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(fd) << file;
  ASSERT_EQ(::fdatasync(fd.Get()), 0);
  ASSERT_EQ(::posix_fadvise(fd.Get(), 0, 0, POSIX_FADV_DONTNEED), 0);
}

std::vector<fs::path> FilesOf(const fs::path& root) {
  std::vector<fs::path> all;
  for (const auto& entry : fs::recursive_directory_iterator(root))
    if (entry.is_regular_file()) all.push_back(entry.path());
  return all;
}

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
    const std::vector<fs::path> all = FilesOf(random.tree.Root());
    ASSERT_FALSE(all.empty());
    for (int i = 0; i < 3; ++i) ::chmod(all[random.random() % all.size()].c_str(), 0);
    const test::ScopedNoDacOverride ordinaryUser;
    const Result one = Scan(random.tree.Root(), kOneReader);
    EXPECT_TRUE(one.readError);
    EXPECT_EQ(one.errorCode, EACCES);
    for (const ReadPlan& plan : kPlans) ExpectSame(one, Scan(random.tree.Root(), plan), plan);
  }
}

// Runs of files in memory and runs left on the device, so a plan that
// follows the device widens and narrows during the scan.
TEST(ParallelScan, GivesTheOneReaderResultWhereSomeFilesAreOnlyOnTheDevice) {
  for (std::uint32_t seed = 21; seed <= 23; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    Fixture random(seed);
    const Result one = Scan(random.tree.Root(), kOneReader);
    const std::vector<fs::path> all = FilesOf(random.tree.Root());
    for (const ReadPlan plan : {ReadPlan{8, kChunk, 1}, ReadPlan{4, kReadBlockSize, 2}}) {
      for (std::size_t i = 0; i < all.size(); ++i)
        if ((i / 40) % 2 == 0) Evict(all[i]);
      ExpectSame(one, Scan(random.tree.Root(), plan), plan);
    }
  }
}

// What a scan tells of each file it reads, kept as heard.
class HeardFiles final : public FileRecords {
 public:
  struct File {
    std::string path;
    std::uint64_t size = 0;
    std::uint32_t crc = 0;
    FileTime modified;
  };
  void FileRead(const std::shared_ptr<const NameNode>& directory, std::string_view name, std::uint64_t size,
                std::uint32_t crc, FileTime modified) noexcept override {
    files.push_back({PathOf(directory.get(), name), size, crc, modified});
  }
  std::vector<File> files;
};

Result ScanTellingFiles(const fs::path& root, const ReadPlan& plan, FileRecords& heard) {
  ScanRequest request = test::RequestFor(UniqueFd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)), plan);
  request.records = &heard;
  return test::ScanRoot(std::move(request));
}

// Each file heard of is the file as zlib reads it, with its modification
// time to the nanosecond, and heard of only once.
void ExpectEachHeardFileAsItIs(const fs::path& root, const HeardFiles& heard) {
  std::map<std::string, int> times;
  for (const HeardFiles::File& file : heard.files) {
    std::ifstream in(root / file.path, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto crc = static_cast<std::uint32_t>(
        ::crc32(::crc32(0, nullptr, 0), reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
    EXPECT_EQ(file.size, bytes.size()) << file.path;
    EXPECT_EQ(file.crc, crc) << file.path;
    struct stat st {};
    ASSERT_EQ(::stat((root / file.path).c_str(), &st), 0) << file.path;
    EXPECT_EQ(file.modified, (FileTime{st.st_mtim.tv_sec, static_cast<std::uint32_t>(st.st_mtim.tv_nsec)}))
        << file.path;
    EXPECT_EQ(++times[file.path], 1) << file.path << " heard of twice";
  }
}

// Files are heard of in batches where several readers read (a wide
// directory alone fills more than one): every file, once, in the order of
// the stream, so that the files' CRCs combined give the drive's.
TEST(ParallelScan, TellsOfEveryFileReadOnceInOrderWithItsOwnCrc) {
  std::vector<ReadPlan> plans(std::begin(kPlans), std::end(kPlans));
  plans.push_back(kOneReader);
  for (std::uint32_t seed = 31; seed <= 33; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    const Fixture random(seed);
    const fs::path root = random.tree.Root();
    const test::Expected oracle = test::ExpectedScan(root);
    const std::size_t files = FilesOf(root).size();
    for (const ReadPlan& plan : plans) {
      SCOPED_TRACE(std::to_string(plan.readers) + " readers");
      HeardFiles heard;
      const Result result = ScanTellingFiles(root, plan, heard);
      ASSERT_FALSE(result.readError);
      EXPECT_EQ(result.crc, oracle.crc);
      EXPECT_EQ(heard.files.size(), files);
      ExpectEachHeardFileAsItIs(root, heard);
      std::uint32_t combined = 0;
      for (const HeardFiles::File& file : heard.files) combined = CombineCrc(combined, file.crc, file.size);
      EXPECT_EQ(combined, oracle.crc);
    }
  }
}

// A scan that fails tells of files before the failure only, never of the
// file that failed nor of any after it.
TEST(ParallelScan, TellsOfNoFileAtOrPastAFailure) {
  std::vector<ReadPlan> plans(std::begin(kPlans), std::end(kPlans));
  plans.push_back(kOneReader);
  for (std::uint32_t seed = 41; seed <= 43; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    Fixture random(seed);
    const fs::path root = random.tree.Root();
    const std::vector<fs::path> all = FilesOf(root);
    ASSERT_FALSE(all.empty());
    ::chmod(all[random.random() % all.size()].c_str(), 0);
    const test::ScopedNoDacOverride ordinaryUser;
    for (const ReadPlan& plan : plans) {
      SCOPED_TRACE(std::to_string(plan.readers) + " readers");
      HeardFiles heard;
      const Result result = ScanTellingFiles(root, plan, heard);
      ASSERT_TRUE(result.readError);
      std::uint64_t bytes = 0;
      for (const HeardFiles::File& file : heard.files) {
        EXPECT_NE(file.path, result.errorPath);
        bytes += file.size;
      }
      EXPECT_LE(bytes, static_cast<std::uint64_t>(result.bytes));
      ExpectEachHeardFileAsItIs(root, heard);
    }
  }
}

// Files whose CRCs an earlier run of the same records read: each, while its
// size and time are the same, is taken from here rather than read.
class KnownFiles final : public FileRecords {
 public:
  explicit KnownFiles(const std::vector<HeardFiles::File>& files) {
    for (const HeardFiles::File& file : files) known_[file.path] = file;
  }
  void FileRead(const std::shared_ptr<const NameNode>& directory, std::string_view name, std::uint64_t size,
                std::uint32_t crc, FileTime modified) noexcept override {
    heard.FileRead(directory, name, size, crc, modified);
  }
  [[nodiscard]] std::optional<KnownFile> Known(const std::shared_ptr<const NameNode>& directory, std::string_view name,
                                               std::uint64_t size, const FileVersion& version) const noexcept override {
    const auto found = known_.find(PathOf(directory.get(), name));
    if (found == known_.end() || found->second.size != size || found->second.modified != version.modified)
      return std::nullopt;
    return KnownFile{found->second.crc, {}};
  }
  HeardFiles heard;

 private:
  std::map<std::string, HeardFiles::File> known_;
};

// Other bytes, of the same size, at the same time.
void ChangeUnseen(const fs::path& file) {
  struct stat before {};
  ASSERT_EQ(::stat(file.c_str(), &before), 0);
  ASSERT_GT(before.st_size, 0);
  {
    std::fstream out(file, std::ios::in | std::ios::out | std::ios::binary);
    const int first = out.get();
    out.seekp(0);
    out.put(static_cast<char>(first ^ 0x5A));
  }
  const timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
}

// A file an interrupted run read, unchanged since in size and time, is
// folded in its place with the CRC it had, and never read again (its bytes
// changed unseen: the scan gives the CRC of what was read before); one
// whose size changed is read again. On every plan, and where no thread at
// all can be had, where the walk reads files itself.
TEST(ParallelScan, FilesAlreadyReadAreFoldedInTheirPlaceUnread) {
  std::vector<ReadPlan> plans(std::begin(kPlans), std::end(kPlans));
  plans.push_back(kOneReader);
  for (std::uint32_t seed = 51; seed <= 52; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    Fixture random(seed);
    const fs::path root = random.tree.Root();
    HeardFiles before;
    ASSERT_FALSE(ScanTellingFiles(root, kPlans[0], before).readError);
    std::vector<HeardFiles::File> read;
    for (const HeardFiles::File& file : before.files)
      if (file.size > 0) read.push_back(file);
    ASSERT_GE(read.size(), 3u);
    const HeardFiles::File unseen = read[random.random() % read.size()];
    ChangeUnseen(root / unseen.path);
    HeardFiles::File grown = read[random.random() % read.size()];
    while (grown.path == unseen.path) grown = read[random.random() % read.size()];
    { std::ofstream(root / grown.path, std::ios::app | std::ios::binary) << "more"; }
    const auto check = [&](const ReadPlan& plan) {
      KnownFiles known(before.files);
      const Result result = ScanTellingFiles(root, plan, known);
      ASSERT_FALSE(result.readError);
      std::uint32_t combined = 0;
      for (const HeardFiles::File& file : known.heard.files) {
        combined = CombineCrc(combined, file.crc, file.size);
        if (file.path == unseen.path) {
          EXPECT_EQ(file.crc, unseen.crc) << "read again";
        }
        if (file.path == grown.path) {
          EXPECT_EQ(file.size, grown.size + 4) << "not read again";
        }
      }
      EXPECT_EQ(result.crc, combined);
      EXPECT_EQ(known.heard.files.size(), before.files.size());
      // Only the file read again differs from what the first run heard.
      std::size_t same = 0;
      for (std::size_t i = 0; i < known.heard.files.size() && i < before.files.size(); ++i)
        same += known.heard.files[i].crc == before.files[i].crc ? 1u : 0u;
      EXPECT_EQ(same, before.files.size() - 1);
    };
    for (const ReadPlan& plan : plans) {
      SCOPED_TRACE(std::to_string(plan.readers) + " readers");
      check(plan);
    }
    const test::ScopedThreadLimit noThreads;
    if (noThreads.Active()) {
      SCOPED_TRACE("no thread to be had");
      check(kPlans[0]);
    }
  }
}

// What the readers' width follows: whether a read's first bytes were in
// memory, which must not change what is read.
TEST(ReadFileRange, TellsWhetherTheFirstBytesWereInMemory) {
  const TempTree tree;
  const std::vector<std::uint8_t> bytes = test::RandomBytes(3 * kReadBlockSize + 5, 7);
  tree.File("f", bytes);
  const fs::path file = tree.Root() / "f";
  alignas(64) std::array<std::uint8_t, kReadBlockSize> buffer{};
  const std::stop_token stop;
  const auto read = [&](bool ask) {
    const UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    return ReadFileRange(fd.Get(), {0, kToEndOfFile, bytes.size()}, 0xFFFFFFFFu, UpdateCrc, buffer, stop, nullptr, ask);
  };
  const RangeResult unasked = read(false);
  EXPECT_EQ(unasked.residence, Residence::kUnasked);
  Evict(file);
  const RangeResult cold = read(true);
  if (cold.residence == Residence::kUnknown) GTEST_SKIP() << "the file system of " << file << " cannot tell";
  EXPECT_EQ(cold.residence, Residence::kOnDevice);
  const RangeResult warm = read(true);
  EXPECT_EQ(warm.residence, Residence::kInMemory);
  for (const RangeResult& result : {cold, warm}) {
    EXPECT_EQ(result.crc, unasked.crc);
    EXPECT_EQ(result.length, bytes.size());
    EXPECT_EQ(result.error, 0);
  }
}

// A read past the cache that the file system refuses for its alignment is
// made through the cache, and says so: what it read may be the cache's
// copy, and a scan that meant to read the device must not claim it did.
TEST(ReadFileRange, SaysSoWhereADirectReadFellBackToTheCache) {
  const TempTree tree;
  const std::vector<std::uint8_t> bytes = test::RandomBytes(2 * kReadBlockSize + 9, 11);
  tree.File("f", bytes);
  const fs::path file = tree.Root() / "f";
  const UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_DIRECT));
  if (!fd) GTEST_SKIP() << "the file system of " << file << " reads nothing past its cache";
  const auto expected = static_cast<std::uint32_t>(
      ::crc32(::crc32(0, nullptr, 0), reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
  alignas(kDirectReadAlignment) static std::array<std::uint8_t, 2 * kReadBlockSize> room{};
  const std::stop_token stop;
  struct Case {
    const char* what;
    std::span<std::uint8_t> buffer;
    bool throughCache;
  };
  // The same buffer one byte on is aligned for no device.
  for (const Case& c : {Case{"aligned", std::span(room).first(kReadBlockSize), false},
                        Case{"one byte off", std::span(room).subspan(1, kReadBlockSize), true}}) {
    SCOPED_TRACE(c.what);
    const RangeResult read =
        ReadFileRange(fd.Get(), {0, kToEndOfFile, bytes.size()}, kCrcPreset, UpdateCrc, c.buffer, stop, nullptr);
    EXPECT_EQ(read.error, 0);
    EXPECT_EQ(read.length, bytes.size());
    EXPECT_EQ(read.crc ^ kCrcPreset, expected);
    EXPECT_EQ(read.throughCache, c.throughCache);
  }
}

struct RangeCase {
  const char* what;
  std::size_t sizeAtOpen;
  std::size_t size;  // when read: larger where the file grew since
};

// Each read asks for no more than the file's end and a block; whatever the
// size at opening, a whole block or not, and however the file changed since
// (grown by less than a block or more than the buffer, shrunk), every byte
// there is when read is read, through the cache and past it.
TEST(ReadFileRange, ReadsToTheEndWhateverTheSizeAtOpeningAndTheGrowthSince) {
  constexpr std::size_t kBuffer = 64 * kReadBlockSize;
  const RangeCase cases[] = {
      {"empty", 0, 0},
      {"a byte", 1, 1},
      {"a block less a byte", kReadBlockSize - 1, kReadBlockSize - 1},
      {"a block", kReadBlockSize, kReadBlockSize},
      {"three blocks and a bit", 3 * kReadBlockSize + 5, 3 * kReadBlockSize + 5},
      {"the buffer", kBuffer, kBuffer},
      {"the buffer and a block", kBuffer + kReadBlockSize, kBuffer + kReadBlockSize},
      {"grown by a byte", 2 * kReadBlockSize, 2 * kReadBlockSize + 1},
      {"grown from empty", 0, kReadBlockSize + 7},
      {"grown by more than the buffer", 5, 2 * kBuffer + 3},
      {"shrunk", 3 * kReadBlockSize, kReadBlockSize + 2},
  };
  const TempTree tree;
  std::unique_ptr<std::uint8_t[], AlignedFree> buffer(
      static_cast<std::uint8_t*>(::operator new[](kBuffer, std::align_val_t{kDirectReadAlignment})));
  const std::stop_token stop;
  for (const RangeCase& c : cases) {
    const std::vector<std::uint8_t> bytes = test::RandomBytes(c.size, static_cast<std::uint32_t>(c.size));
    const std::string name = "f" + std::to_string(c.size);
    tree.File(name, bytes);
    const auto want = static_cast<std::uint32_t>(
        ::crc32(::crc32(0, nullptr, 0), reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
    for (const bool pastCache : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (pastCache ? ", past the cache" : ", through it"));
      const UniqueFd fd(::open((tree.Root() / name).c_str(), O_RDONLY | O_CLOEXEC | (pastCache ? O_DIRECT : 0)));
      if (!fd && pastCache) continue;  // no direct reads on this file system
      ASSERT_TRUE(fd);
      const RangeResult read = ReadFileRange(fd.Get(), {0, kToEndOfFile, c.sizeAtOpen}, 0xFFFFFFFFu, UpdateCrc,
                                             std::span(buffer.get(), kBuffer), stop, nullptr);
      EXPECT_EQ(read.error, 0);
      EXPECT_EQ(read.length, c.size);
      EXPECT_EQ(read.crc ^ 0xFFFFFFFFu, want);
    }
  }
}

}  // namespace
}  // namespace pelorin
