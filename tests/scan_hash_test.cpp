// A scan asked for a strong hash of each file: on every plan, each file's
// record carries the hash of all its bytes (holes as the zeros they read
// as), on sizes around every edge of a block, a chunk and the hash's own
// blocks; the drive's CRC is the same as without; a file known from an
// interrupted run is taken only with the hash the scan takes, and read
// again without it; a file that fails part way is never heard of.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "file_hash.h"
#include "file_policy.h"
#include "file_records.h"
#include "hex_digest.h"
#include "name_path.h"
#include "random_bytes.h"
#include "scan_outcome.h"
#include "scan_paths.h"
#include "temp_tree.h"

namespace pelorin {
namespace {

namespace fs = std::filesystem;
using test::TempTree;

constexpr std::uint64_t kMiB = 1 << 20;
constexpr HashAlgorithm kAlgorithms[] = {HashAlgorithm::kMd5, HashAlgorithm::kSha1, HashAlgorithm::kSha256,
                                         HashAlgorithm::kSha512, HashAlgorithm::kBlake3};

// Every file heard of, with what its record carries.
class HeardDigests : public FileRecords {
 public:
  struct File {
    std::string path;
    std::uint64_t size = 0;
    std::uint32_t crc = 0;
    Digest digest;
  };
  // With `known`, every file is known from an interrupted run with that CRC
  // and hash.
  explicit HeardDigests(std::optional<KnownFile> known = std::nullopt) : known_(known) {}
  void FileRead(const std::shared_ptr<const NameNode>& /*directory*/, std::string_view /*name*/, std::uint64_t /*size*/,
                std::uint32_t /*crc*/, FileTime /*modified*/) noexcept override {}
  void FileReadAs(const std::shared_ptr<const NameNode>& directory, std::string_view name, std::uint64_t size,
                  std::uint32_t crc, const Digest& digest, const FileVersion& /*version*/) noexcept override {
    files.push_back({PathOf(directory.get(), name), size, crc, digest});
  }
  [[nodiscard]] std::optional<KnownFile> Known(const std::shared_ptr<const NameNode>& /*directory*/,
                                               std::string_view /*name*/, std::uint64_t /*size*/,
                                               const FileVersion& /*version*/) const noexcept override {
    return known_;
  }
  std::vector<File> files;

 private:
  std::optional<KnownFile> known_;
};

test::ScanOutcome ScanHashing(const fs::path& root, const ReadPlan& plan, HashAlgorithm hash, FileRecords* records) {
  ScanRequest request = test::RequestFor(UniqueFd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)), plan);
  request.records = records;
  request.hash = hash;
  return test::ScanRoot(std::move(request));
}

// The oracle: the hash of the file's bytes as a plain read gives them, all
// handed over in one go.
Digest HashOfFile(HashAlgorithm algorithm, const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::unique_ptr<FileHash> hash = MakeFileHash(algorithm);
  if (!hash) return {};
  hash->Update(bytes);
  return hash->Finish();
}

// What sha256sum (or `tool`, which prints as it does) prints for the
// file; empty where it cannot be run.
std::string Sha256sumOf(const fs::path& path, const std::string& tool = "sha256sum --") {
  std::FILE* pipe = ::popen((tool + " '" + path.string() + "'").c_str(), "r");
  if (pipe == nullptr) return {};
  char line[256] = {};
  const bool read = std::fgets(line, sizeof line, pipe) != nullptr;
  if (::pclose(pipe) != 0 || !read) return {};
  const std::string out(line);
  return out.substr(0, out.find(' '));
}

// Files of every size around an edge (the hash's 64- and 128-byte blocks
// lie inside these; 1 KiB is BLAKE3's chunk, 16 KiB the read block, 1 MiB
// the chunk of the core and the smallest file mapped for holes), and sparse
// files of data and holes.
void MakeTree(const TempTree& tree) {
  std::uint32_t seed = 1;
  for (const std::uint64_t size :
       {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{1023}, std::uint64_t{1024}, std::uint64_t{1025}, kMiB - 1,
        kMiB, kMiB + 1, 16 * kMiB - 1, 16 * kMiB, 16 * kMiB + 1})
    tree.File("size" + std::to_string(size), test::RandomBytes(static_cast<std::size_t>(size), seed++));
  tree.Dir("sparse");
  struct Island {
    std::uint64_t offset;
    std::size_t length;
  };
  struct Layout {
    const char* name;
    std::uint64_t size;
    std::vector<Island> data;
  };
  const Layout layouts[] = {
      {"sparse/data-hole-data-hole", 8 * kMiB, {{0, 8192}, {3 * kMiB + 1234, 2 * kMiB}}},
      {"sparse/hole-data", 6 * kMiB, {{5 * kMiB, static_cast<std::size_t>(kMiB)}}},
      {"sparse/hole", 5 * kMiB + 3, {}},
  };
  for (const Layout& layout : layouts) {
    const UniqueFd fd(::open(tree.Path(layout.name).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    ASSERT_TRUE(fd);
    for (const Island& island : layout.data) {
      const std::vector<std::uint8_t> bytes = test::RandomBytes(island.length, seed++);
      ASSERT_EQ(::pwrite(fd.Get(), bytes.data(), bytes.size(), static_cast<off_t>(island.offset)),
                static_cast<ssize_t>(bytes.size()));
    }
    ASSERT_EQ(::ftruncate(fd.Get(), static_cast<off_t>(layout.size)), 0);
  }
}

class HashedScan : public test::OnEveryPath {};

// Every file is heard of once, with the hash of all its bytes, and the
// drive's CRC and count are those of the scan without a hash.
TEST_P(HashedScan, HearsEachFileWithTheHashOfAllItsBytes) {
  const TempTree tree(test::Room::kInMemory);
  MakeTree(tree);
  const test::Expected oracle = test::ExpectedScan(tree.Root());
  for (const HashAlgorithm algorithm : kAlgorithms) {
    SCOPED_TRACE(std::string(NameOf(algorithm)));
    HeardDigests heard;
    const test::ScanOutcome hashed = ScanHashing(tree.Root(), Plan(), algorithm, &heard);
    ASSERT_FALSE(hashed.readError) << hashed.errorPath << ": " << hashed.errorCode;
    EXPECT_EQ(hashed.crc, oracle.crc);
    EXPECT_EQ(hashed.bytes, oracle.bytes);
    std::size_t files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(tree.Root())) files += entry.is_regular_file() ? 1u : 0u;
    EXPECT_EQ(heard.files.size(), files);
    for (const HeardDigests::File& file : heard.files) {
      EXPECT_EQ(file.digest.algorithm, algorithm) << file.path;
      EXPECT_EQ(test::Hex(file.digest), test::Hex(HashOfFile(algorithm, tree.Path(file.path)))) << file.path;
    }
  }
}

// sha256sum itself agrees, on a file of each kind.
TEST_P(HashedScan, GivesWhatSha256sumGives) {
  const TempTree tree(test::Room::kInMemory);
  MakeTree(tree);
  HeardDigests heard;
  ASSERT_FALSE(ScanHashing(tree.Root(), Plan(), HashAlgorithm::kSha256, &heard).readError);
  ASSERT_FALSE(heard.files.empty());
  for (const HeardDigests::File& file : heard.files) {
    const std::string tool = Sha256sumOf(tree.Path(file.path));
    ASSERT_FALSE(tool.empty()) << "sha256sum could not be run";
    EXPECT_EQ(test::Hex(file.digest), tool) << file.path;
  }
}

// A file an interrupted run kept is folded in with the CRC and hash it
// kept only where that is the hash the scan takes: one kept with none, or
// with another's, is read again and heard of with its own CRC and hash.
TEST_P(HashedScan, TakesAFileKnownFromAnInterruptedRunOnlyWithTheHashItTakes) {
  const TempTree tree(test::Room::kInMemory);
  tree.File("a", test::RandomBytes(3000, 1));
  tree.File("b", test::RandomBytes(static_cast<std::size_t>(2 * kMiB + 5), 2));
  constexpr std::uint32_t kKept = 0x12345678;
  // Values no file here has: heard of only where taken from the run kept.
  const auto keptWith = [](HashAlgorithm algorithm) {
    KnownFile known{kKept, {}};
    known.digest.algorithm = algorithm;
    known.digest.bytes.fill(0xA5);
    return known;
  };
  const test::Expected oracle = test::ExpectedScan(tree.Root());
  const struct {
    const char* what;
    HashAlgorithm scan;
    KnownFile known;
    bool taken;
  } cases[] = {
      {"kept without a hash, scanned with one", HashAlgorithm::kSha256, keptWith(HashAlgorithm::kNone), false},
      {"kept with another hash", HashAlgorithm::kSha256, keptWith(HashAlgorithm::kBlake3), false},
      {"kept with the hash scanned", HashAlgorithm::kSha256, keptWith(HashAlgorithm::kSha256), true},
      {"kept with BLAKE3, scanned with it", HashAlgorithm::kBlake3, keptWith(HashAlgorithm::kBlake3), true},
      {"kept with a hash, scanned without", HashAlgorithm::kNone, keptWith(HashAlgorithm::kSha256), false},
      {"kept and scanned without a hash", HashAlgorithm::kNone, keptWith(HashAlgorithm::kNone), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    HeardDigests run(c.known);
    const test::ScanOutcome scanned = ScanHashing(tree.Root(), Plan(), c.scan, &run);
    ASSERT_FALSE(scanned.readError);
    ASSERT_EQ(run.files.size(), 2u);
    // Taken, each file's CRC is the one kept, folded in its place.
    std::uint32_t stream = 0;
    for (const HeardDigests::File& file : run.files) stream = FilePolicy::Fold(stream, kKept, file.size);
    EXPECT_EQ(scanned.crc, c.taken ? stream : oracle.crc);
    for (const HeardDigests::File& file : run.files) {
      SCOPED_TRACE(file.path);
      if (c.taken) {
        EXPECT_EQ(file.crc, kKept);
        EXPECT_EQ(file.digest, c.known.digest);
        continue;
      }
      EXPECT_NE(file.crc, kKept);
      if (c.scan == HashAlgorithm::kNone) {
        EXPECT_TRUE(file.digest.Empty());
      } else {
        EXPECT_EQ(file.digest, HashOfFile(c.scan, tree.Path(file.path)));
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Paths, HashedScan, ::testing::ValuesIn(test::kScanPaths), test::PathName);

// A sparse file past 4 GiB, whose lengths overflow 32 bits, hashed whole:
// its holes are hashed as zeros at the hash's own rate (about 2 s for
// SHA-256 here, and as long again for the oracle, OpenSSL's command: the
// sha256sum of coreutils takes four times as long), so two plans only, one
// reader and several.
TEST(HashedScanPast4GiB, HashesTheHolesOfALargeSparseFile) {
  const TempTree tree(test::Room::kInMemory);
  const std::uint64_t size = (std::uint64_t{4} << 30) + 4097;
  const UniqueFd fd(::open(tree.Path("large").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  ASSERT_TRUE(fd);
  for (const std::uint64_t at : {std::uint64_t{0}, (std::uint64_t{4} << 30) - 100}) {
    const std::vector<std::uint8_t> bytes = test::RandomBytes(5000, static_cast<std::uint32_t>(at));
    ASSERT_EQ(::pwrite(fd.Get(), bytes.data(), bytes.size(), static_cast<off_t>(at)),
              static_cast<ssize_t>(bytes.size()));
  }
  ASSERT_EQ(::ftruncate(fd.Get(), static_cast<off_t>(size)), 0);
  const std::string tool = Sha256sumOf(tree.Path("large"), "openssl dgst -sha256 -r");
  ASSERT_FALSE(tool.empty()) << "openssl could not be run";
  for (const ReadPlan& plan : {kOneReader, ReadPlan{8, kMiB}}) {
    SCOPED_TRACE(std::to_string(plan.readers) + " readers");
    HeardDigests heard;
    const test::ScanOutcome scanned = ScanHashing(tree.Root(), plan, HashAlgorithm::kSha256, &heard);
    ASSERT_FALSE(scanned.readError);
    EXPECT_EQ(scanned.bytes, static_cast<std::int64_t>(size));
    ASSERT_EQ(heard.files.size(), 1u);
    EXPECT_EQ(heard.files[0].size, size);
    EXPECT_EQ(test::Hex(heard.files[0].digest), tool);
  }
}

#ifdef EIO_FUSE_PATH
class HashedFailure : public test::OnEveryPath {};

// A file whose reads fail part way, as a FUSE file system of the tests'
// own serves it: the scan fails there and its file is never heard of, with
// a hash taken in order, with BLAKE3 (in pieces where the plan cuts the
// file in chunks) and without. It is 1 MiB, or with --holes 64 MiB of
// holes and two runs of data, failing in the second: many chunks, some of
// them read after the failing one.
TEST_P(HashedFailure, NeverHearsOfAFileThatFailsPartWay) {
  if (::geteuid() != 0 || ::access("/dev/fuse", R_OK | W_OK) != 0) GTEST_SKIP() << "needs root and /dev/fuse";
  constexpr HashAlgorithm kAsked[] = {HashAlgorithm::kSha256, HashAlgorithm::kBlake3, HashAlgorithm::kNone};
  for (const bool holes : {false, true}) {
    SCOPED_TRACE(holes ? "with holes" : "without holes");
    const TempTree tree;
    struct stat unmounted {};
    ASSERT_EQ(::stat(tree.Root().c_str(), &unmounted), 0);
    const pid_t daemon = ::fork();
    if (daemon == 0) {
      if (holes) {
        ::execl(EIO_FUSE_PATH, "eio_fuse", "--holes", "-f", "-s", tree.Root().c_str(), static_cast<char*>(nullptr));
      } else {
        ::execl(EIO_FUSE_PATH, "eio_fuse", "-f", "-s", tree.Root().c_str(), static_cast<char*>(nullptr));
      }
      ::_exit(127);
    }
    bool mounted = false;
    for (int i = 0; i < 200 && !mounted; ++i) {
      struct stat st {};
      mounted = ::stat(tree.Root().c_str(), &st) == 0 && st.st_dev != unmounted.st_dev;
      if (!mounted) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::vector<HeardDigests> runs(std::size(kAsked));
    std::vector<test::ScanOutcome> outcomes;
    std::vector<Digest> before;
    if (mounted) {
      for (std::size_t run = 0; run < std::size(kAsked); ++run) {
        before.push_back(HashOfFile(kAsked[run], tree.Path("before")));
        outcomes.push_back(ScanHashing(tree.Root(), Plan(), kAsked[run], &runs[run]));
      }
    }
    ::umount2(tree.Root().c_str(), MNT_DETACH);
    ::kill(daemon, SIGTERM);
    ::waitpid(daemon, nullptr, 0);
    ASSERT_TRUE(mounted) << "the FUSE file system did not come up";
    // A failure ends the run and its records with it: the file before may
    // not have been heard of yet, but never with another hash.
    for (std::size_t run = 0; run < outcomes.size(); ++run) {
      SCOPED_TRACE(std::string(NameOf(kAsked[run])));
      EXPECT_TRUE(outcomes[run].readError);
      EXPECT_EQ(outcomes[run].errorPath, "failing");
      EXPECT_EQ(before[run].Empty(), kAsked[run] == HashAlgorithm::kNone);
      EXPECT_LE(runs[run].files.size(), 1u);
      for (const HeardDigests::File& file : runs[run].files) {
        EXPECT_EQ(file.path, "before");
        EXPECT_EQ(file.digest, before[run]);
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Paths, HashedFailure, ::testing::ValuesIn(test::kScanPaths), test::PathName);
#endif

}  // namespace
}  // namespace pelorin
