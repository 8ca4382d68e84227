#pragma once

#include <memory>
#include <string>
#include <utility>

namespace pelorin {

// What the system has open. Win32 opens by path only, so a directory keeps
// the path its entries are opened by, in the long form ("\\?\C:\dir") that
// no length limit applies to.
struct OpenObject {
  OpenObject() noexcept = default;
  OpenObject(void* opened, std::wstring itsPath) noexcept : handle(opened), path(std::move(itsPath)) {}
  OpenObject(const OpenObject&) = delete;
  OpenObject& operator=(const OpenObject&) = delete;
  ~OpenObject();

  void* handle = nullptr;  // a HANDLE; never INVALID_HANDLE_VALUE
  std::wstring path;
};

// How this system refers to an open file or directory.
using Descriptor = const OpenObject*;
inline constexpr Descriptor kNoDescriptor = nullptr;

// Owns one open object and closes it exactly once.
class UniqueFd {
 public:
  UniqueFd() noexcept = default;
  explicit UniqueFd(std::unique_ptr<OpenObject> object) noexcept : object_(std::move(object)) {}

  [[nodiscard]] Descriptor Get() const noexcept { return object_.get(); }
  [[nodiscard]] bool Valid() const noexcept { return object_ != nullptr; }
  explicit operator bool() const noexcept { return Valid(); }
  void Reset() noexcept { object_.reset(); }

 private:
  std::unique_ptr<OpenObject> object_;
};

// A second handle of the same open object, or an invalid one (errno says
// why).
UniqueFd DuplicateFd(Descriptor fd) noexcept;

// Opens a file or directory of that long path for what the walk needs of
// it: reading, with others free to read and write a file (and to rename or
// delete a directory held open); a directory's reparse point is opened
// itself, never followed. With `unbuffered`, a file's reads bypass the
// system's cache. Invalid on failure, errno says why.
UniqueFd OpenForScan(const std::wstring& path, bool directory, bool unbuffered = false) noexcept;

}  // namespace pelorin
