/*
 * Finds a place for a journal, then reads, writes and removes it there. Create and Continue both
 * open the file through OpenAsItself and hand it to Opened; Write, Sync and Remove then work on
 * file_, so one of the two has to succeed first. Read opens a handle of its own and needs neither.
 * Failures come back as false or an empty value, with the cause in errno.
 */
#include "journal_file.h"

#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <utility>

#include "wide_path.h"
#include "win32_error.h"

namespace pelorin {

namespace {

// What stands at `path`, opened as itself: a link is never followed.
UniqueFd OpenAsItself(const std::string& path, DWORD access, DWORD disposition) {
  const std::optional<std::wstring> wide = WideName(path);
  if (!wide || wide->empty()) {
    errno = ENOENT;
    return {};
  }
  // Writing is not shared, so a second writer fails with a sharing violation, and so does Read
  // while a writer holds the file. Deleting is shared.
  HANDLE handle = ::CreateFileW(wide->c_str(), access, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, disposition,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    SetErrnoFromLastError();
    return {};
  }
  return UniqueFd(std::make_unique<OpenObject>(handle, *wide));
}

// A regular file, no link nor directory: anything else there is refused.
bool PlainFile(Descriptor file) noexcept {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(file->handle, &info)) {
    SetErrnoFromLastError();
    return false;
  }
  // The handle is on a link itself, not its target, so the link's own attribute shows here.
  if ((info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
    errno = EPERM;
    return false;
  }
  return true;
}

// A full path as one spelling of its place: p:\data\ and P:\data are one
// directory, as realpath makes /data/ and /data one on Linux, and a run's
// journal is found by either. A root keeps its backslash.
std::wstring OneSpelling(std::wstring full) {
  if (full.size() >= 2 && full[1] == L':' && full[0] >= L'a' && full[0] <= L'z')
    full[0] = static_cast<wchar_t>(full[0] - L'a' + L'A');
  while (full.size() > 3 && full.back() == L'\\' && full[full.size() - 2] != L':') full.pop_back();
  return full;
}

}  // namespace

// The user's own local application data: no other user can write there.
std::string JournalFile::Directory() {
  const wchar_t* local = _wgetenv(L"LOCALAPPDATA");
  if (local == nullptr || local[0] == L'\0') {
    errno = ENOENT;
    return {};
  }
  std::wstring directory = JoinPath(local, L"Pelorin");
  if (!::CreateDirectoryW(directory.c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS) {
    SetErrnoFromLastError();
    return {};
  }
  // ERROR_ALREADY_EXISTS also comes back where a file or a link has the name, so what stands there
  // is looked at.
  const DWORD attributes = ::GetFileAttributesW(directory.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
      (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    errno = EPERM;
    return {};
  }
  return NarrowName(directory);
}

std::optional<std::string> JournalFile::Read(const std::string& path) {
  const UniqueFd file = OpenAsItself(path, GENERIC_READ, OPEN_EXISTING);
  if (!file || !PlainFile(file.Get())) return std::nullopt;
  std::string text;
  char buffer[65536];
  for (;;) {
    DWORD got = 0;
    if (!::ReadFile(file.Get()->handle, buffer, sizeof buffer, &got, nullptr)) {
      SetErrnoFromLastError();
      return std::nullopt;
    }
    // A successful read of no bytes is the end of the file; an empty file thus gives an empty
    // string, not nullopt.
    if (got == 0) return text;
    text.append(buffer, got);
  }
}

bool JournalFile::Create(const std::string& path, std::string_view text) {
  const std::optional<std::wstring> wide = WideName(path);
  // CREATE_NEW below fails on anything that exists, so the old journal goes first; having none is
  // fine. A path that does not convert skips this and fails in OpenAsItself.
  if (wide && !::DeleteFileW(wide->c_str()) && ::GetLastError() != ERROR_FILE_NOT_FOUND) {
    SetErrnoFromLastError();
    return false;
  }
  UniqueFd made = OpenAsItself(path, GENERIC_WRITE, CREATE_NEW);
  return made && Opened(std::move(made), path) && Write(text);
}

bool JournalFile::Continue(const std::string& path, std::uint64_t keep) {
  UniqueFd kept = OpenAsItself(path, GENERIC_WRITE, OPEN_EXISTING);
  if (!kept || !PlainFile(kept.Get())) return false;
  LARGE_INTEGER at{};
  at.QuadPart = static_cast<LONGLONG>(keep);
  // Cuts the file at `keep` and leaves the position there: with keep 100, a file of 130 bytes
  // loses its last 30. A `keep` past the end would lengthen the file instead.
  if (!::SetFilePointerEx(kept.Get()->handle, at, nullptr, FILE_BEGIN) || !::SetEndOfFile(kept.Get()->handle)) {
    SetErrnoFromLastError();
    return false;
  }
  return Opened(std::move(kept), path);
}

bool JournalFile::Write(std::string_view text) noexcept {
  while (!text.empty()) {
    // WriteFile takes a 32-bit length, so 2.5 GiB goes as 1, 1 and 0.5 GiB. A short write resumes
    // after what was taken.
    const DWORD part = static_cast<DWORD>(std::min<std::size_t>(text.size(), 1u << 30));
    DWORD written = 0;
    if (!::WriteFile(file_.Get()->handle, text.data(), part, &written, nullptr) || written == 0) {
      SetErrnoFromLastError();
      return false;
    }
    text.remove_prefix(written);
  }
  return true;
}

// The file's flush takes its directory entry with it on NTFS.
bool JournalFile::Sync() noexcept {
  if (!::FlushFileBuffers(file_.Get()->handle)) {
    SetErrnoFromLastError();
    return false;
  }
  entrySynced_ = true;
  return true;
}

void JournalFile::Remove() noexcept {
  if (!file_) return;
  // Closed before the deletion, which could otherwise stay pending until the handle goes.
  file_.Reset();
  identity_.reset();
  if (const std::optional<std::wstring> wide = WideName(path_)) ::DeleteFileW(wide->c_str());
}

std::string FullPath(const std::string& path) {
  const std::optional<std::wstring> wide = WideName(path);
  if (!wide || wide->empty()) return path;
  std::wstring full(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = ::GetFullPathNameW(wide->c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (length == 0) return path;
    // On success the length excludes the terminator; when the buffer is too small it includes it.
    // A path of 300 characters first gives 301, then 300 in a buffer of 301.
    if (length < full.size()) {
      full.resize(length);
      return NarrowName(OneSpelling(std::move(full)));
    }
    full.resize(length);
  }
}

}  // namespace pelorin
