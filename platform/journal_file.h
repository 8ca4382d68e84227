#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "file_identity.h"
#include "unique_fd.h"

namespace pelorin {

// A file that keeps a long run's progress, so that a run stopped or killed
// can go on where it was: in a directory of this user's own that no one
// else can write to, made exclusively, and never read or written through a
// link. What is written reaches the system at once, and outlives the
// program's death; it outlives a power loss once synced.
class JournalFile {
 public:
  JournalFile() = default;
  ~JournalFile() = default;
  JournalFile(const JournalFile&) = delete;
  JournalFile& operator=(const JournalFile&) = delete;

  // The directory journals are kept in, made where need be; empty, with
  // errno, where there is none of this user's own to be had (EPERM where
  // it is another's, or others can write to it).
  static std::string Directory();
  // The whole of the journal at `path`: nothing, with errno, where it
  // cannot be read (ENOENT where there is none; EPERM where it is no
  // regular file of this user's own).
  static std::optional<std::string> Read(const std::string& path);

  // Starts a new journal at `path` with `text`, in place of any there.
  bool Create(const std::string& path, std::string_view text);
  // Goes on with the journal at `path` past its first `keep` bytes; what
  // follows them (a line cut short by a crash) is dropped.
  bool Continue(const std::string& path, std::uint64_t keep);
  // Appends; false, with errno, where it could not all be written.
  bool Write(std::string_view text) noexcept;
  // On the device: its data and, once, its directory's entry.
  bool Sync() noexcept;
  // Closes and removes it: the run it kept is over.
  void Remove() noexcept;
  [[nodiscard]] bool IsOpen() const noexcept { return file_.Valid(); }
  // Whether `file` is this journal, which a scan never reads as the drive's.
  [[nodiscard]] bool IsOwnFile(const FileIdentity& file) const noexcept {
    return identity_ && identity_->SameNumber(file);
  }

 private:
  bool Opened(UniqueFd file, const std::string& path);  // takes `file` as the journal at `path`

  UniqueFd file_;
  std::string path_;
  std::optional<FileIdentity> identity_;
  bool entrySynced_ = false;  // its directory's entry is on the device
};

// `path` as a full path, the same from any working directory and by any
// name it is given (./t, t/, a link to t; a file yet to be made by its
// directory's): how a run names its drive and its manifest in its journal.
std::string FullPath(const std::string& path);

}  // namespace pelorin
