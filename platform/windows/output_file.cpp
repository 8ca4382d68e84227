#include "output_file.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cerrno>
#include <string>
#include <utility>

#include "wide_path.h"
#include "win32_error.h"

namespace pelorin {

struct OutputFile::Native {
  std::wstring target;  // in the long form
  std::wstring aside;
};

namespace {

// A C stream over a handle, which it then owns; null (and the handle
// closed) where that fails.
std::FILE* StreamOf(HANDLE handle) noexcept {
  const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_BINARY);
  if (fd < 0) {
    ::CloseHandle(handle);
    return nullptr;
  }
  std::FILE* stream = ::_fdopen(fd, "wb");
  if (stream == nullptr) ::_close(fd);
  return stream;
}

std::optional<FileIdentity> IdentifyHandle(HANDLE handle) noexcept {
  OpenObject object(handle, std::wstring());
  std::optional<FileIdentity> id = IdentifyFd(&object);
  object.handle = nullptr;  // still the caller's to close
  return id;
}

}  // namespace

OutputFile::OutputFile() : native_(std::make_unique<Native>()) {}

OutputFile::~OutputFile() { Discard(); }

// The C library's standard output turns LF into CR LF by default.
std::FILE* OutputFile::StandardOutput() noexcept {
  std::fflush(stdout);
  ::_setmode(::_fileno(stdout), _O_BINARY);
  return stdout;
}

bool OutputFile::OpenTarget(const std::string& path) {
  Native& out = *native_;
  const std::optional<std::wstring> wide = WideName(path);
  if (!wide || wide->empty()) {
    errno = ENOENT;
    return false;
  }
  // What stands there now, looked at as itself.
  HANDLE existing =
      ::CreateFileW(wide->c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (existing != INVALID_HANDLE_VALUE) {
    const DWORD type = ::GetFileType(existing);
    BY_HANDLE_FILE_INFORMATION info{};
    const bool isFile = type == FILE_TYPE_DISK && ::GetFileInformationByHandle(existing, &info) != 0;
    std::optional<FileIdentity> id = isFile ? IdentifyHandle(existing) : std::nullopt;
    ::CloseHandle(existing);
    if (isFile && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      errno = EISDIR;
      return false;
    }
    if (!isFile) {
      if (replacingOnly_) {
        errno = EINVAL;
        return false;
      }
      // A device (NUL, CON) or a pipe: written in place, never created.
      HANDLE device = ::CreateFileW(wide->c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
      if (device == INVALID_HANDLE_VALUE) {
        SetErrnoFromLastError();
        return false;
      }
      stream_ = StreamOf(device);
      ownsStream_ = stream_ != nullptr;
      return stream_ != nullptr;
    }
    replaced_ = id;
  } else if (const DWORD error = ::GetLastError(); error != ERROR_FILE_NOT_FOUND) {
    SetErrnoFromLastError();
    return false;
  }
  // The full path, and beside it the file aside.
  const DWORD needed = ::GetFullPathNameW(wide->c_str(), 0, nullptr, nullptr);
  std::wstring full(needed, L'\0');
  const DWORD length = needed == 0 ? 0 : ::GetFullPathNameW(wide->c_str(), needed, full.data(), nullptr);
  if (length == 0 || length >= needed) {
    SetErrnoFromLastError();
    return false;
  }
  full.resize(length);
  const std::size_t slash = full.find_last_of(L"\\/");
  if (slash == std::wstring::npos) {
    errno = ENOENT;
    return false;
  }
  out.target = LongPath(full);
  const std::wstring directory = full.substr(0, slash + 1);
  HANDLE made = INVALID_HANDLE_VALUE;
  for (int attempt = 0; attempt < 16 && made == INVALID_HANDLE_VALUE; ++attempt) {
    const std::optional<std::wstring> name = WideName(AsideName());
    out.aside = LongPath(directory + *name);
    // Made only where nothing stood. Shared, so that a scan of the tree it
    // lies in can open it to find it is this run's own, and skip it.
    made = ::CreateFileW(out.aside.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (made == INVALID_HANDLE_VALUE && ::GetLastError() != ERROR_FILE_EXISTS) break;
  }
  if (made == INVALID_HANDLE_VALUE) {
    SetErrnoFromLastError();
    return false;
  }
  aside_ = true;
  madeAside_ = IdentifyHandle(made);
  stream_ = StreamOf(made);
  if (stream_ == nullptr) {
    const int error = errno;
    Discard();
    errno = error;
    return false;
  }
  ownsStream_ = true;
  return true;
}

bool OutputFile::SyncAside() noexcept {
  const auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(stream_)));
  if (::FlushFileBuffers(handle)) return true;
  SetErrnoFromLastError();
  return false;
}

// A program reading the old file that shares it for reading and writing
// but not for deletion (a monitoring agent's scrape, as Go's os.Open opens)
// holds off the rename while it reads, a few milliseconds: waited for, two
// seconds at the most.
bool OutputFile::PutAsideInPlace() noexcept {
  constexpr int kAttempts = 40;
  for (int attempt = 1;; ++attempt) {
    if (::MoveFileExW(native_->aside.c_str(), native_->target.c_str(),
                      MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
      return true;
    const DWORD error = ::GetLastError();
    if ((error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION) || attempt == kAttempts) {
      errno = ErrnoFromWin32(error);
      return false;
    }
    ::Sleep(50);
  }
}

void OutputFile::RemoveAside() noexcept { ::DeleteFileW(native_->aside.c_str()); }

}  // namespace pelorin
