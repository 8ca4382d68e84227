// The walker on Windows, through the system's own calls, against an
// independent oracle: names outside the code page, paths past 260
// characters, locked files, hidden and system files, reparse points.
#include <gtest/gtest.h>
#include <windows.h>
#include <winioctl.h>

#include <atomic>
#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "random_bytes.h"
#include "read_block.h"
#include "scan_outcome.h"
#include "scan_paths.h"
#include "unique_fd.h"
#include "wide_path.h"
#include "windows_tree.h"

namespace pelorin {
namespace {

using test::RandomBytes;
using test::WindowsTree;

using Outcome = test::ScanOutcome;

Outcome Scan(const std::wstring& root, const ReadPlan& plan) { return test::ScanRoot(OpenForScan(root, true), plan); }

// A handle the test holds, closed on every path.
struct Held {
  explicit Held(HANDLE opened) : handle(opened) {}
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
  ~Held() {
    if (handle != INVALID_HANDLE_VALUE) ::CloseHandle(handle);
  }
  HANDLE handle;
};

class WindowsWalk : public test::OnEveryPath {
 protected:
  WindowsTree tree{test::FixtureDrive()};
};

TEST_P(WindowsWalk, ReadsWhatTheOracleReads) {
  const std::uint32_t sizes[] = {0, 1, kReadBlockSize - 1, kReadBlockSize, kReadBlockSize + 1, 3 * kReadBlockSize + 5};
  std::uint32_t seed = 1;
  tree.Dir(L"a");
  tree.Dir(L"a\\b");
  tree.Dir(L"empty");
  tree.Dir(L".dot");
  for (const std::uint32_t size : sizes) tree.File(L"a\\b\\f" + std::to_wstring(size), RandomBytes(size, seed++));
  tree.File(L".dot\\x", RandomBytes(100, seed++));
  tree.File(L"a\\large", RandomBytes(3 * (1u << 20) + 7, seed++));  // read in chunks by several readers
  // Outside every 8-bit code page: Greek, Cyrillic, CJK, and a character
  // beyond the 16-bit plane.
  tree.File(L"\u03a9\u043c\u6587\U0001F600.bin", RandomBytes(5000, seed++));
  tree.File(L"hidden", RandomBytes(700, seed++));
  ::SetFileAttributesW(tree.Path(L"hidden").c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
  // Past 260 characters.
  std::wstring deep;
  for (int level = 0; level < 4; ++level) {
    deep += (level > 0 ? L"\\" : L"") + std::wstring(90, static_cast<wchar_t>(L'k' + level));
    tree.Dir(deep);
  }
  tree.File(deep + L"\\far", RandomBytes(40000, seed++));
  ASSERT_GT(tree.Path(deep + L"\\far").size(), 360u);

  const test::Expected expected = test::ExpectedScan(tree.Root());
  const Outcome outcome = Scan(tree.Root(), Plan());
  EXPECT_FALSE(outcome.readError) << outcome.errorPath << ": " << outcome.errorCode;
  EXPECT_EQ(outcome.crc, expected.crc);
  EXPECT_EQ(outcome.bytes, expected.bytes);
  EXPECT_GT(expected.bytes, 3 * (1 << 20));
}

TEST_P(WindowsWalk, AFileLockedByAnotherProgramEndsTheScanThere) {
  tree.Dir(L"sub");
  tree.File(L"sub\\locked", RandomBytes(100, 1));
  const Held holder(
      ::CreateFileW(tree.Path(L"sub\\locked").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
  ASSERT_NE(holder.handle, INVALID_HANDLE_VALUE);
  const Outcome outcome = Scan(tree.Root(), Plan());
  EXPECT_TRUE(outcome.readError);
  EXPECT_EQ(outcome.errorPath, "sub\\locked");
  EXPECT_EQ(outcome.errorCode, EBUSY);
  EXPECT_EQ(outcome.bytes, 0);
}

// Another program's lock on a range fails the read that reaches it, after
// the blocks before it have counted.
TEST_P(WindowsWalk, AReadThatFailsPartWayCountsTheBlocksBeforeIt) {
  tree.File(L"ranged", RandomBytes(3 * kReadBlockSize, 2));
  const Held holder(::CreateFileW(tree.Path(L"ranged").c_str(), GENERIC_READ | GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr));
  ASSERT_NE(holder.handle, INVALID_HANDLE_VALUE);
  OVERLAPPED at{};
  at.Offset = kReadBlockSize;
  ASSERT_TRUE(::LockFileEx(holder.handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at));
  {
    const Held other(::CreateFileW(tree.Path(L"ranged").c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                   nullptr, OPEN_EXISTING, 0, nullptr));
    std::vector<std::uint8_t> block(kReadBlockSize);
    DWORD n = 0;
    OVERLAPPED probe{};
    probe.Offset = kReadBlockSize;
    if (::ReadFile(other.handle, block.data(), kReadBlockSize, &n, &probe))
      GTEST_SKIP() << "this system does not keep other readers out of a locked range";
  }
  const Outcome outcome = Scan(tree.Root(), Plan());
  EXPECT_TRUE(outcome.readError);
  EXPECT_EQ(outcome.errorPath, "ranged");
  EXPECT_EQ(outcome.bytes, kReadBlockSize);
  ::UnlockFileEx(holder.handle, 0, 1, 0, &at);
}

// A junction that leads back into its own folder would make the walk read
// the same files again and again.
TEST_P(WindowsWalk, AJunctionIsNeverEntered) {
  tree.Dir(L"data");
  tree.File(L"data\\f", RandomBytes(3000, 3));
  tree.Dir(L"data\\loop");
  std::wstring root = tree.Root();
  if (!test::MakeJunction(tree.Path(L"data\\loop"), tree.Path(L"data"))) {
    // Wine cannot make one, but shows a symbolic link of the host's as a
    // directory that is a reparse point: scripts/test-windows leaves one.
    root = L"\\\\?\\" + test::FixtureDrive() + L"host-loop";
    if (::GetFileAttributesW((root + L"\\data\\loop").c_str()) == INVALID_FILE_ATTRIBUTES)
      GTEST_SKIP() << "this system cannot make a junction, and no link of the host's is at " << NarrowName(root);
  }
  const test::Expected expected = test::ExpectedScan(root);
  const Outcome outcome = Scan(root, Plan());
  EXPECT_FALSE(outcome.readError) << outcome.errorPath;
  EXPECT_EQ(outcome.crc, expected.crc);
  EXPECT_EQ(outcome.bytes, expected.bytes);
  EXPECT_GT(expected.bytes, 0);
}

// A symbolic link to a file is skipped, as the Linux build skips links:
// the tree gives one CRC on both systems.
TEST_P(WindowsWalk, AFileLinkIsSkipped) {
  tree.Dir(L"data");
  tree.File(L"data\\f", RandomBytes(3000, 4));
  const Outcome without = Scan(tree.Root(), Plan());
  ASSERT_FALSE(without.readError);
  ::CreateSymbolicLinkW(tree.Path(L"data\\link").c_str(), tree.Path(L"data\\f").c_str(), 0);
  const DWORD attributes = ::GetFileAttributesW(tree.Path(L"data\\link").c_str());
  // Wine 8 answers that it made one and makes nothing, and shows the
  // host's links to files as plain files.
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0)
    GTEST_SKIP() << "this system makes no symbolic link to a file that it shows as one";
  const Outcome with = Scan(tree.Root(), Plan());
  EXPECT_FALSE(with.readError) << with.errorPath;
  EXPECT_EQ(with.crc, without.crc);
  EXPECT_EQ(with.bytes, without.bytes);
}

INSTANTIATE_TEST_SUITE_P(Paths, WindowsWalk, ::testing::ValuesIn(test::kScanPaths), test::PathName);

}  // namespace
}  // namespace pelorin
