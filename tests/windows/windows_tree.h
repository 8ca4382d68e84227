#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pelorin::test {

// A directory of fixtures under the drive the test runs on, made and
// removed through the wide-character calls with long paths, so that names
// outside the code page and paths past 260 characters work.
class WindowsTree {
 public:
  // Under `drive` ("P:\"), a directory of its own.
  explicit WindowsTree(const std::wstring& drive);
  ~WindowsTree();
  WindowsTree(const WindowsTree&) = delete;
  WindowsTree& operator=(const WindowsTree&) = delete;

  // "\\?\P:\pelorin-test-N", no trailing backslash.
  [[nodiscard]] const std::wstring& Root() const noexcept { return root_; }
  [[nodiscard]] std::wstring Path(const std::wstring& relative) const { return root_ + L"\\" + relative; }
  void Dir(const std::wstring& relative) const;
  void File(const std::wstring& relative, const std::vector<std::uint8_t>& contents) const;

 private:
  std::wstring root_;
};

// The zlib CRC-32 and size of every file under `root` (a long path), depth
// first in listing order, entering no reparse point: an oracle that shares
// nothing with the walker but the system's listing.
struct Expected {
  std::uint32_t crc = 0;
  std::int64_t bytes = 0;
};
Expected ExpectedScan(const std::wstring& root);

// Makes the empty directory `link` a junction to the directory `target`
// (both long paths); false where the system cannot.
bool MakeJunction(const std::wstring& link, const std::wstring& target);

// The drive the fixtures go on: PELORIN_TEST_DRIVE ("P") or, unset, C.
std::wstring FixtureDrive();

}  // namespace pelorin::test
