#pragma once

#include <memory>
#include <string_view>

#include "unique_fd.h"

namespace pelorin {

// What the walker needs to know of a listed name.
enum class EntryKind : unsigned char {
  kDirectory,  // descended into
  kFile,       // a regular file: read
  kOther,      // symlink, FIFO, socket, device node: never opened
};

struct DirectoryEntry {
  std::string_view name;  // valid until the next call to Next()
  EntryKind kind;
};

// One directory listing in the kernel's own order, without "." and "..".
class DirectoryStream {
 public:
  DirectoryStream() noexcept = default;
  // Takes ownership of a descriptor opened on a directory. On failure the
  // stream is invalid, the descriptor is closed and Error() says why.
  explicit DirectoryStream(UniqueFd directory) noexcept;

  [[nodiscard]] bool Valid() const noexcept { return listing_ != nullptr; }
  // The errno of the failure that made the stream invalid or ended the
  // listing early; 0 when there was none.
  [[nodiscard]] int Error() const noexcept { return error_; }
  // The listed directory, for opening its entries.
  [[nodiscard]] Descriptor Fd() const noexcept;
  // False at the end of the listing and when reading it fails (Error()).
  bool Next(DirectoryEntry& entry) noexcept;
  void Close() noexcept { listing_.reset(); }

 private:
  struct Listing;  // the system's own listing: one side per system
  struct ListingCloser {
    void operator()(Listing* listing) const noexcept;
  };
  std::unique_ptr<Listing, ListingCloser> listing_;
  int error_ = 0;
};

// Opens a sub-directory for listing, never following a symlink and leaving
// its access time alone where allowed. "." opens `parentFd`'s directory.
UniqueFd OpenDirectoryAt(Descriptor parentFd, const char* name) noexcept;

}  // namespace pelorin
