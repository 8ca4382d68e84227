// The Windows side of the platform: names, paths, drives and storage.
#include <gtest/gtest.h>
#include <windows.h>
#include <winioctl.h>

#include <cerrno>
#include <string>
#include <vector>

#include "device_kind.h"
#include "directory_root.h"
#include "drive_table.h"
#include "file_reader.h"
#include "journal_file.h"
#include "listed_kind.h"
#include "read_plan.h"
#include "unique_fd.h"
#include "wide_path.h"
#include "windows_tree.h"

namespace pelorin {
namespace {

// Each name is narrowed and widened again and must match unit for unit, so a conversion that
// replaced what it could not express, such as the lone surrogates, would fail here.
TEST(WindowsNames, TravelAsWtf8AndComeBackTheSame) {
  const std::wstring names[] = {
      L"plain.txt",
      L"\u00e7\u00e3o",                           // in the code page
      L"\u03a9\u6587\U0001F600",                  // outside it, and beyond 16 bits
      std::wstring{L'a', wchar_t(0xD800), L'b'},  // a lone surrogate: a legal name
      std::wstring{wchar_t(0xDC00)},
  };
  for (const std::wstring& name : names) {
    const std::string narrow = NarrowName(name);
    const std::optional<std::wstring> back = WideName(narrow);
    ASSERT_TRUE(back.has_value()) << narrow;
    EXPECT_EQ(*back, name) << narrow;
  }
  // On Windows the literal is two units, D83D DE00. They must be joined before encoding: encoded
  // one by one they would give six bytes, not these four.
  EXPECT_EQ(NarrowName(L"\U0001F600"), "\xF0\x9F\x98\x80");  // a pair is one UTF-8 character
  // In order: an overlong NUL, an overlong three-byte form, a value past U+10FFFF, a continuation
  // byte with no lead, and a three-byte sequence cut after two.
  for (const char* invalid : {"\xC0\x80", "\xE0\x80\x80", "\xF4\x90\x80\x80", "\x80", "\xE6\x96"})
    EXPECT_FALSE(WideName(invalid).has_value()) << "accepted an invalid sequence";
}

TEST(WindowsPaths, DirectoriesTakeTheLongFormWithNoTrailingBackslashButRoots) {
  EXPECT_EQ(DirectoryLongPath("C:\\windows\\"), L"\\\\?\\C:\\windows");
  // A root keeps its backslash, because \\?\C: without it names the volume itself and not its top
  // directory.
  EXPECT_EQ(DirectoryLongPath("C:\\"), L"\\\\?\\C:\\");
  EXPECT_EQ(DirectoryLongPath("C:/windows/system32"), L"\\\\?\\C:\\windows\\system32");
  EXPECT_EQ(DirectoryLongPath("\\\\server\\share\\dir"), L"\\\\?\\UNC\\server\\share\\dir");
  // A bare share is a root too, so it gains a backslash that the input did not have.
  EXPECT_EQ(DirectoryLongPath("\\\\server\\share"), L"\\\\?\\UNC\\server\\share\\");
  EXPECT_EQ(DirectoryLongPath(""), L"");
}

// A journal is named by the full path of what it scans: each spelling of
// one place the user may type gives the one name.
TEST(WindowsPaths, AFullPathIsOneSpellingOfItsPlace) {
  const struct {
    const char* given;
    const char* full;
  } cases[] = {
      {"c:\\data", "C:\\data"},
      {"C:\\data\\", "C:\\data"},
      {"c:/data//", "C:\\data"},
      {"C:\\data\\sub\\..\\m.sfv", "C:\\data\\m.sfv"},
      {"c:\\", "C:\\"},
      {"C:/", "C:\\"},
      {"\\\\server\\share\\dir\\", "\\\\server\\share\\dir"},
  };
  for (const auto& one : cases) EXPECT_EQ(FullPath(one.given), one.full) << one.given;
}

TEST(WindowsDrives, TheTableHasTheSystemsLettersAndOpensTheirRoots) {
  const DriveTable table = DriveTable::Read();
  const std::wstring fixture = test::FixtureDrive();
  // The lookup uses the lower-case letter, while the mount point below is expected with the letter
  // as the fixture spells it.
  const Drive* drive = table.Find(static_cast<char>(std::tolower(fixture[0])));
  ASSERT_NE(drive, nullptr) << "no drive " << static_cast<char>(fixture[0]);
  EXPECT_EQ(drive->mount.mountPoint, std::string(1, static_cast<char>(fixture[0])) + ":\\");
  const UniqueFd root = table.OpenRoot(drive->letter);
  ASSERT_TRUE(root);
  EXPECT_EQ(root.Get()->path, L"\\\\?\\" + fixture);
  EXPECT_GT(table.QueryDiskSpace(drive->letter).total, 0);
  // Characters that are no drive letter give a null entry and an empty handle.
  EXPECT_EQ(table.Find('\0'), nullptr);
  EXPECT_FALSE(table.OpenRoot('#'));
}

// A name's kind by its listing: a reparse point that names another file is
// a link, skipped as the Linux build skips links; one that holds the
// file's own data is read; a directory that is any reparse point is never
// entered.
TEST(WindowsListing, LinksAreSkippedAndFilesWithTheirOwnDataRead) {
  constexpr DWORD kLxSymlink = 0xA000001D;  // a link made in WSL
  constexpr DWORD kAfUnix = 0x80000023;     // a socket's name
  const struct {
    DWORD attributes;
    DWORD tag;
    EntryKind kind;
  } cases[] = {
      {FILE_ATTRIBUTE_ARCHIVE, 0, EntryKind::kFile},
      {FILE_ATTRIBUTE_NORMAL, IO_REPARSE_TAG_SYMLINK, EntryKind::kFile},  // a tag without the attribute means nothing
      {FILE_ATTRIBUTE_REPARSE_POINT, IO_REPARSE_TAG_SYMLINK, EntryKind::kOther},
      {FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_ARCHIVE, kLxSymlink, EntryKind::kOther},
      {FILE_ATTRIBUTE_REPARSE_POINT, static_cast<DWORD>(IO_REPARSE_TAG_DEDUP), EntryKind::kFile},
      {FILE_ATTRIBUTE_REPARSE_POINT, static_cast<DWORD>(IO_REPARSE_TAG_WOF), EntryKind::kFile},
      {FILE_ATTRIBUTE_REPARSE_POINT, static_cast<DWORD>(IO_REPARSE_TAG_CLOUD), EntryKind::kFile},
      {FILE_ATTRIBUTE_REPARSE_POINT, kAfUnix, EntryKind::kFile},  // opening it fails, and says so
      {FILE_ATTRIBUTE_DIRECTORY, 0, EntryKind::kDirectory},
      {FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT, IO_REPARSE_TAG_MOUNT_POINT, EntryKind::kOther},
      {FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT, IO_REPARSE_TAG_SYMLINK, EntryKind::kOther},
      {FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT, static_cast<DWORD>(IO_REPARSE_TAG_CLOUD),
       EntryKind::kOther},
  };
  for (const auto& c : cases)
    EXPECT_EQ(KindOfListed(c.attributes, c.tag), c.kind) << std::hex << c.attributes << " " << c.tag;
}

// Several readers only where the drive is known to have no seek penalty.
TEST(WindowsDrives, OnlyStorageWithoutSeekPenaltyIsReadInParallel) {
  EXPECT_GT(PlanFor(DeviceKind::kSolidState).readers, 1u);
  for (const DeviceKind kind : {DeviceKind::kRotational, DeviceKind::kNetwork, DeviceKind::kUnknown})
    EXPECT_EQ(PlanFor(kind).readers, 1u) << DeviceKindName(kind);
  const DriveTable table = DriveTable::Read();
  const UniqueFd root = table.OpenRoot(static_cast<char>(test::FixtureDrive()[0]));
  ASSERT_TRUE(root);
  // The kind depends on the machine, so it is printed and not checked.
  const DeviceKind kind = DeviceKindOf(root.Get());
  std::printf("fixture drive: %s\n", DeviceKindName(kind));
}

// A name the system refuses opens neither past the cache nor through it:
// an unreadable file, as the scan names it, never a file system that cannot
// read past the cache.
TEST(WindowsFiles, ANameTheSystemRefusesIsUnreadableNotReadThroughTheCache) {
  test::WindowsTree tree(test::FixtureDrive());
  const std::wstring& root = tree.Root();
  const DirectoryRoot directory(std::string(root.begin() + 4, root.end()));  // the names are ASCII
  const UniqueFd dir = directory.OpenRoot('C');
  ASSERT_TRUE(dir);
  for (const char* name : {"a<b", "a|b", "a\"b", "a?b"}) {
    for (const bool pastCache : {true, false}) {
      errno = 0;
      const ScanFile opened = OpenFileForScan(dir.Get(), name, pastCache);
      EXPECT_FALSE(opened.fd) << name;
      EXPECT_FALSE(opened.throughCache) << name;
      EXPECT_FALSE(opened.notAFile) << name;
      EXPECT_EQ(errno, EINVAL) << name;
    }
  }
}

// A file marked sparse, with two islands of data in 64 MiB: it is seen to
// have holes, and its allocated ranges hold both islands and leave the gaps
// out. Wine neither marks files sparse nor answers for their ranges.
TEST(WindowsSparseFiles, TheAllocatedRangesLeaveTheHolesOut) {
  constexpr std::uint64_t kMiB = 1 << 20;
  test::WindowsTree tree(test::FixtureDrive());
  // Opened with no sharing, so this handle has to be closed before the scan's own open further
  // down.
  HANDLE file = ::CreateFileW(tree.Path(L"sparse").c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  DWORD returned = 0;
  // A refusal is only remembered here; it leads to the skip below, not to a failure.
  const bool marked = ::DeviceIoControl(file, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &returned, nullptr) != 0;
  const std::vector<std::uint8_t> data(8192, 0xA5);
  for (const std::uint64_t at : {std::uint64_t{0}, 32 * kMiB}) {
    LARGE_INTEGER to{};
    to.QuadPart = static_cast<LONGLONG>(at);
    DWORD written = 0;
    ASSERT_TRUE(::SetFilePointerEx(file, to, nullptr, FILE_BEGIN) &&
                ::WriteFile(file, data.data(), static_cast<DWORD>(data.size()), &written, nullptr));
  }
  LARGE_INTEGER end{};
  end.QuadPart = static_cast<LONGLONG>(64 * kMiB);
  // Moving the end to 64 MiB without writing leaves a second gap after the island at 32 MiB.
  ASSERT_TRUE(::SetFilePointerEx(file, end, nullptr, FILE_BEGIN) && ::SetEndOfFile(file));
  ::CloseHandle(file);

  const std::wstring& root = tree.Root();
  const DirectoryRoot directory(std::string(root.begin() + 4, root.end()));  // the names are ASCII
  const UniqueFd dir = directory.OpenRoot('C');
  ASSERT_TRUE(dir);
  const ScanFile opened = OpenFileForScan(dir.Get(), "sparse");
  ASSERT_TRUE(opened.fd);
  if (!marked || !opened.identity.mayHaveHoles)
    GTEST_SKIP() << "this system does not mark files sparse (Wine does not), so their holes are read";
  std::vector<DataRun> runs;
  std::uint64_t at = 0;
  // Each query starts where the last run ended. An empty run stops the loop, which could otherwise
  // ask from the same offset forever.
  for (std::optional<DataRun> run; (run = NextDataRun(opened.fd.Get(), at)) && run->start < run->end;) {
    runs.push_back(*run);
    at = run->end;
  }
  ASSERT_FALSE(runs.empty()) << "the allocated ranges cannot be queried here";
  std::uint64_t inRuns = 0;
  bool first = false;
  bool second = false;
  for (const DataRun& run : runs) {
    inRuns += run.end - run.start;
    // A run may be larger than the island it holds, since space is allocated in whole units, but
    // each island must lie within a single run.
    first = first || (run.start == 0 && run.end >= 8192);
    second = second || (run.start <= 32 * kMiB && run.end >= 32 * kMiB + 8192);
  }
  EXPECT_TRUE(first && second);
  // The islands come to 16 KiB, so 8 MiB leaves ample room for rounding. One run over the whole 64
  // MiB would pass the check above but fails this one.
  EXPECT_LT(inRuns, 8 * kMiB);
}

}  // namespace
}  // namespace pelorin
