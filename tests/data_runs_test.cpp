// Where a file's data lies, as each real file system tells it: the holes a
// scan folds without reading, and files that must never be asked.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "file_identity.h"
#include "file_reader.h"
#include "temp_tree.h"

namespace pelorin {
namespace {

constexpr std::uint64_t kMiB = 1 << 20;

UniqueFd Create(const std::string& path, std::uint64_t size, const std::vector<std::uint64_t>& dataAt,
                std::size_t dataLength) {
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  EXPECT_TRUE(fd);
  const std::vector<std::uint8_t> data(dataLength, 0xA5);
  for (const std::uint64_t at : dataAt)
    EXPECT_EQ(::pwrite(fd.Get(), data.data(), data.size(), static_cast<off_t>(at)), static_cast<ssize_t>(dataLength));
  EXPECT_EQ(::ftruncate(fd.Get(), static_cast<off_t>(size)), 0);
  ::fsync(fd.Get());
  return fd;
}

// Every run from the start: the runs in order, then the end of the file.
std::vector<DataRun> AllRuns(Descriptor fd, std::uint64_t size) {
  std::vector<DataRun> runs;
  std::uint64_t at = 0;
  for (;;) {
    const std::optional<DataRun> run = NextDataRun(fd, at);
    if (!run) {
      ADD_FAILURE() << "cannot tell at " << at;
      return runs;
    }
    EXPECT_GE(run->start, at);
    EXPECT_GE(run->end, run->start);
    if (run->start == run->end) {
      EXPECT_EQ(run->start, size) << "only a hole left, up to the end";
      return runs;
    }
    runs.push_back(*run);
    at = run->end;
    if (runs.size() > 1000) {
      ADD_FAILURE() << "runs never end";
      return runs;
    }
  }
}

bool Covers(const std::vector<DataRun>& runs, std::uint64_t start, std::uint64_t end) {
  for (const DataRun& run : runs)
    if (run.start <= start && end <= run.end) return true;
  return false;
}

// On each file system: a file with two islands of data in 64 MiB is seen
// to have holes, its runs hold both islands and leave the long gaps out, and
// past its last data only the hole to the end is left. A dense file is never
// taken for one with holes (so it is never asked), and a file of nothing but
// a hole has no run at all.
TEST(DataRuns, EachFileSystemTellsItsHoles) {
  test::OnEachFileSystem([](const char* type, const std::filesystem::path& mounted) {
    SCOPED_TRACE(type);
    const std::string dir = mounted.string();

    const UniqueFd sparse = Create(dir + "/sparse", 64 * kMiB, {0, 32 * kMiB}, 8192);
    const std::optional<FileIdentity> sparseId = IdentifyFd(sparse.Get());
    ASSERT_TRUE(sparseId);
    EXPECT_TRUE(sparseId->mayHaveHoles);
    const std::vector<DataRun> runs = AllRuns(sparse.Get(), 64 * kMiB);
    EXPECT_TRUE(Covers(runs, 0, 8192));
    EXPECT_TRUE(Covers(runs, 32 * kMiB, 32 * kMiB + 8192));
    std::uint64_t data = 0;
    for (const DataRun& run : runs) data += run.end - run.start;
    EXPECT_LT(data, 8 * kMiB) << "the gaps are holes";

    const UniqueFd dense = Create(dir + "/dense", 3 * kMiB, {0, kMiB, 2 * kMiB}, kMiB);
    const std::optional<FileIdentity> denseId = IdentifyFd(dense.Get());
    ASSERT_TRUE(denseId);
    EXPECT_FALSE(denseId->mayHaveHoles);

    const UniqueFd hole = Create(dir + "/hole", 5 * kMiB, {}, 0);
    const std::optional<DataRun> none = NextDataRun(hole.Get(), 0);
    ASSERT_TRUE(none);
    EXPECT_EQ(none->start, 5 * kMiB);
    EXPECT_EQ(none->end, 5 * kMiB);
    const std::optional<DataRun> past = NextDataRun(hole.Get(), 9 * kMiB);  // the file ends before
    ASSERT_TRUE(past);
    EXPECT_EQ(past->start, 9 * kMiB);
    EXPECT_EQ(past->end, 9 * kMiB);
  });
}

}  // namespace
}  // namespace pelorin
