// The scan as a command: what an ordinary user meets, and agreement with
// the usual shell pipeline.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <string>

#include "crc32.h"
#include "temp_tree.h"

namespace pelorin {
namespace {

using test::TempTree;

// What a command came to: its exit code, or -1 where it could not be started or did not exit by
// itself, and its standard output.
struct Result {
  int status;
  std::string output;
};

// Runs the command through the shell and reads to the end before pclose(), so a long output cannot
// leave the child stuck on a full pipe. Standard error is not captured.
Result RunCommand(const std::string& command) {
  Result result{-1, {}};
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return result;
  std::array<char, 4096> buffer{};
  while (std::fgets(buffer.data(), buffer.size(), pipe) != nullptr) result.output += buffer.data();
  const int status = ::pclose(pipe);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

std::string ScanBench(const std::filesystem::path& dir, bool asNobody = false) {
  // setpriv can change the user and drop the groups only as root, so tests that pass asNobody
  // first check geteuid().
  std::string command = asNobody ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : "";
  return command + SCAN_BENCH_PATH " '" + dir.string() + "'";
}

// An ordinary user's view needs a tree others may enter.
void OpenToOthers(const TempTree& tree) { std::filesystem::permissions(tree.Root(), std::filesystem::perms(0755)); }

TEST(ScanBench, PrintsOneLineAndAgreesWithThePipeline) {
  TempTree tree;
  tree.File("one", test::RandomBytes(123457, 1));
  tree.Dir("sub/deeper");
  tree.File("sub/two", test::RandomBytes(16384, 2));
  tree.File("sub/deeper/three", "three");
  const Result scan = RunCommand(ScanBench(tree.Root()));
  ASSERT_EQ(scan.status, 0) << scan.output;
  const test::Expected expected = test::ExpectedScan(tree.Root());
  // Ends at "seconds=", as the time differs from run to run. The bytes are 123457 + 16384 + 5 =
  // 139846. rfind(prefix, 0) looks at position 0 only, so it asks whether the output starts with
  // the prefix.
  const std::string prefix =
      "crc=" + FormatCrc(expected.crc) + " bytes=" + std::to_string(expected.bytes) + " read_error=0 seconds=";
  EXPECT_EQ(scan.output.rfind(prefix, 0), 0u) << scan.output;

  // find lists entries in directory order, as ExpectedScan does, and cat joins them into one
  // stream for a single CRC. The shell reports the status of tail alone, so a failure earlier in
  // the pipeline shows in the output check.
  const Result pipeline = RunCommand("find '" + tree.Root().string() +
                                     "' -xdev -type f -print0 | xargs -0 cat | rhash --crc32 - | tail -n 1");
  ASSERT_EQ(pipeline.status, 0);
  EXPECT_NE(pipeline.output.find(FormatCrc(expected.crc)), std::string::npos) << pipeline.output;
}

// No argument, then one too many. ScanBench() always passes exactly one, so the commands are
// spelled out here.
TEST(ScanBench, BadUsageExitsTwo) {
  EXPECT_EQ(RunCommand(SCAN_BENCH_PATH " 2>/dev/null").status, 2);
  EXPECT_EQ(RunCommand(SCAN_BENCH_PATH " a b 2>/dev/null").status, 2);
}

TEST(ScanBench, AFileTheUserMayNotReadEndsTheScanWithAReadError) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to switch to an ordinary user";
  TempTree tree;
  OpenToOthers(tree);
  tree.File("secret", "no");
  ::chmod(tree.Path("secret").c_str(), 0600);
  const Result scan = RunCommand(ScanBench(tree.Root(), true));
  EXPECT_EQ(scan.status, 1) << scan.output;
  EXPECT_NE(scan.output.find("read_error=1"), std::string::npos) << scan.output;
}

// Unlike an unreadable file, a closed directory is no read error: the scan goes on and exits 0.
TEST(ScanBench, ADirectoryTheUserMayNotListIsSkipped) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to switch to an ordinary user";
  TempTree tree;
  OpenToOthers(tree);
  tree.File("visible", "seen");
  ::chmod(tree.Path("visible").c_str(), 0644);
  tree.Dir("closed");
  tree.File("closed/hidden", "not seen");
  ::chmod(tree.Path("closed").c_str(), 0700);
  const Result scan = RunCommand(ScanBench(tree.Root(), true));
  EXPECT_EQ(scan.status, 0) << scan.output;
  // The CRC of "seen" alone, started from all ones and inverted at the end. Had the hidden file's
  // 8 bytes been read too, the line would say bytes=12.
  const std::string crc = FormatCrc(~UpdateCrc(0xFFFFFFFFu, reinterpret_cast<const std::uint8_t*>("seen"), 4));
  EXPECT_EQ(scan.output.rfind("crc=" + crc + " bytes=4 read_error=0", 0), 0u) << scan.output;
}

}  // namespace
}  // namespace pelorin
