/*
 * Builds a throwaway directory of fixtures with the wide Win32 calls, removes it again, and
 * computes the CRC and byte count a scan of a tree should give. Removal and the expected scan both
 * list directories through one helper, and both check for a reparse point before descending, so
 * neither follows a junction out of the tree. Parents have to be made before what goes in them,
 * since each call creates a single level. Failures to build a fixture throw, while a junction that
 * cannot be made is reported as false.
 */
#include "windows_tree.h"

#include <windows.h>
#include <zlib.h>

#include <winioctl.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace pelorin::test {

namespace {

// Each entry of a directory (a long path), "." and ".." left out.
template <typename Visit>
void ForEachEntry(const std::wstring& directory, Visit visit) {
  WIN32_FIND_DATAW found{};
  HANDLE find = ::FindFirstFileW((directory + L"\\*").c_str(), &found);
  // A directory that cannot be listed is treated like an empty one: nothing is visited.
  if (find == INVALID_HANDLE_VALUE) return;
  do {
    const std::wstring name = found.cFileName;
    if (name != L"." && name != L"..") visit(directory + L"\\" + name, found.dwFileAttributes);
  } while (::FindNextFileW(find, &found));
  ::FindClose(find);
}

// Works depth first, because RemoveDirectoryW only removes a directory that is already empty.
void RemoveTree(const std::wstring& directory) {
  ForEachEntry(directory, [](const std::wstring& path, DWORD attributes) {
    // A junction carries both the directory and the reparse-point attribute; descending into it
    // would delete the contents of its target.
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
      RemoveTree(path);
    } else if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      ::RemoveDirectoryW(path.c_str());  // the link, not what it leads to
    } else {
      ::SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
      ::DeleteFileW(path.c_str());
    }
  });
  ::RemoveDirectoryW(directory.c_str());
}

}  // namespace

WindowsTree::WindowsTree(const std::wstring& drive) {
  // Process ids come back soon under Wine: the time and a count make the
  // name unique.
  static int made = 0;
  // `drive` must end in a backslash. With "P:\", process 812 and tick 5000, the first tree is
  // "\\?\P:\pelorin-test-812-5000-1".
  root_ = L"\\\\?\\" + drive + L"pelorin-test-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
          std::to_wstring(::GetTickCount64()) + L"-" + std::to_wstring(++made);
  // Throwing here skips the destructor, which is right as there is no directory to remove yet.
  if (!::CreateDirectoryW(root_.c_str(), nullptr)) throw std::runtime_error("cannot make the fixture directory");
}

WindowsTree::~WindowsTree() { RemoveTree(root_); }

// Separators in `relative` must be backslashes: Windows does not convert slashes in a "\\?\" path.
void WindowsTree::Dir(const std::wstring& relative) const {
  if (!::CreateDirectoryW(Path(relative).c_str(), nullptr)) throw std::runtime_error("cannot make a directory");
}

void WindowsTree::File(const std::wstring& relative, const std::vector<std::uint8_t>& contents) const {
  // CREATE_NEW refuses a name that exists, so making the same file twice throws instead of
  // overwriting.
  HANDLE file =
      ::CreateFileW(Path(relative).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot make a file");
  DWORD written = 0;
  // Empty contents need no write; otherwise a short write counts as a failure too.
  const bool ok =
      contents.empty() || (::WriteFile(file, contents.data(), static_cast<DWORD>(contents.size()), &written, nullptr) &&
                           written == contents.size());
  ::CloseHandle(file);
  // Thrown only after the handle is closed, since an open handle without sharing would block
  // removal of the tree.
  if (!ok) throw std::runtime_error("cannot write a file");
}

namespace {

// Carries the CRC on from the previous file, as if all files were one stream, so the result
// depends on the order of the visits.
void Fold(const std::wstring& file, Expected& expected) {
  HANDLE handle =
      ::CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  if (handle == INVALID_HANDLE_VALUE) throw std::runtime_error("the oracle cannot open a file");
  std::vector<std::uint8_t> block(65536);
  DWORD n = 0;
  // At the end of a file ReadFile succeeds with zero bytes, which is what the test on `n` catches.
  while (::ReadFile(handle, block.data(), static_cast<DWORD>(block.size()), &n, nullptr) && n > 0) {
    expected.crc = static_cast<std::uint32_t>(::crc32(expected.crc, block.data(), n));
    expected.bytes += n;
  }
  ::CloseHandle(handle);
}

// Whole files in 64 KiB reads, links to directories left alone.
void Walk(const std::wstring& directory, Expected& expected) {
  ForEachEntry(directory, [&](const std::wstring& path, DWORD attributes) {
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
      Fold(path, expected);
    } else if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
      Walk(path, expected);
    }
  });
}

}  // namespace

Expected ExpectedScan(const std::wstring& root) {
  Expected expected;
  // With a null buffer zlib returns its initial value, so a tree without files yields CRC 0 and 0
  // bytes.
  expected.crc = static_cast<std::uint32_t>(::crc32(0, nullptr, 0));
  Walk(root, expected);
  return expected;
}

// A mount-point reparse point, as "mklink /J" makes it: the target in the
// kernel's form ("\\??\\P:\\dir") and, after it, the name to print.
bool MakeJunction(const std::wstring& link, const std::wstring& target) {
  const std::wstring plain = target.rfind(L"\\\\?\\", 0) == 0 ? target.substr(4) : target;
  const std::wstring substitute = L"\\??\\" + plain;
  const std::size_t substituteBytes = substitute.size() * sizeof(wchar_t);
  const std::size_t printBytes = plain.size() * sizeof(wchar_t);
  // Tag, data length, reserved; then offsets and lengths of the two names;
  // then both names, each followed by a NUL.
  std::vector<std::uint8_t> buffer(8 + 8 + substituteBytes + 2 + printBytes + 2);
  // Writes the low byte first, the order the reparse buffer uses.
  auto put16 = [&](std::size_t at, std::size_t value) {
    buffer[at] = static_cast<std::uint8_t>(value);
    buffer[at + 1] = static_cast<std::uint8_t>(value >> 8);
  };
  const std::uint32_t tag = IO_REPARSE_TAG_MOUNT_POINT;
  for (int i = 0; i < 4; ++i) buffer[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(tag >> (8 * i));
  // The length leaves out the 8 bytes of tag, length and reserved field: for the names above, 52 -
  // 8 = 44.
  put16(4, buffer.size() - 8);
  put16(8, 0);
  put16(10, substituteBytes);
  // Name offsets count from byte 16, where the names start: here 20 + 2 = 22. The stored lengths
  // exclude the NULs, which are there because the vector starts zeroed.
  put16(12, substituteBytes + 2);
  put16(14, printBytes);
  std::memcpy(buffer.data() + 16, substitute.data(), substituteBytes);
  std::memcpy(buffer.data() + 16 + substituteBytes + 2, plain.data(), printBytes);
  // A directory can only be opened with backup semantics, and the second flag opens the link
  // itself rather than its target. `link` must already exist.
  HANDLE directory = ::CreateFileW(link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                   FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (directory == INVALID_HANDLE_VALUE) return false;
  DWORD returned = 0;
  const bool made = ::DeviceIoControl(directory, FSCTL_SET_REPARSE_POINT, buffer.data(),
                                      static_cast<DWORD>(buffer.size()), nullptr, 0, &returned, nullptr) != 0;
  ::CloseHandle(directory);
  return made;
}

std::wstring FixtureDrive() {
  const char* letter = std::getenv("PELORIN_TEST_DRIVE");
  // Only the first character counts, so "P" and "P:" choose the same drive.
  const wchar_t drive = letter != nullptr && letter[0] != '\0' ? static_cast<wchar_t>(letter[0]) : L'C';
  return std::wstring{drive, L':', L'\\'};
}

}  // namespace pelorin::test
