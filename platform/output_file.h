#pragma once

#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "file_identity.h"

namespace pelorin {

// A file the program writes, often as root and in a directory others can
// write to (/tmp): never through someone else's link, never into a file
// someone else made first, and never half of one.
//
// A target that is a regular file or a new name is written to a new file
// made exclusively beside it, under a name nobody can guess, and put in its
// place only once whole: its data on the device before the rename, the
// directory's entry after it. "-" is standard output; any other target that
// is no regular file (a device, a FIFO, a terminal, /dev/stdout) is written
// in place, as a stream. A directory, or a link another user made, is
// refused; so is a place where nothing can be made, before anything is
// written.
class OutputFile {
 public:
  OutputFile();
  ~OutputFile();  // what was not committed is discarded
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // False, with errno, where `path` cannot be written.
  bool Open(const std::string& path);
  // The same, for a file that is always replaced whole: a target that is
  // no regular file (a FIFO, a device, standard output) is refused with
  // EINVAL, never opened, so nothing waits on it.
  bool OpenReplacing(const std::string& path);
  // Where to write, once open; owned here.
  [[nodiscard]] std::FILE* Stream() const noexcept;
  // Written in place (standard output, a device, a FIFO): a stream with
  // nothing to put in place, and nothing that can be taken back.
  [[nodiscard]] bool InPlace() const noexcept;
  // Whether `file` is one of this output's, which a scan must never read
  // as the drive's: the file made aside, or the file it will replace.
  [[nodiscard]] bool IsOwnFile(const FileIdentity& file) const noexcept;
  // Everything written: flushed, synced and put in place. False, with
  // errno, where any of it failed; then nothing is left aside.
  bool Commit();
  // Leaves nothing behind: the file aside is removed.
  void Discard() noexcept;

 private:
  // Each system's side: the target opened, as a stream in place or with a
  // file made aside; that file's data synced; put in place (and the
  // directory synced); removed.
  bool OpenTarget(const std::string& path);
  // Standard output, made to write bytes as they are (a manifest's lines
  // end in LF on every stream, as in a file).
  static std::FILE* StandardOutput() noexcept;
  bool SyncAside() noexcept;
  bool PutAsideInPlace() noexcept;
  void RemoveAside() noexcept;

  struct Native;  // each system's handles and names
  std::unique_ptr<Native> native_;
  std::FILE* stream_ = nullptr;
  bool ownsStream_ = false;                // standard output is not ours to close
  bool replacingOnly_ = false;             // no target is written in place
  bool aside_ = false;                     // a file aside is there, not yet in place
  std::optional<FileIdentity> madeAside_;  // held open while written: its number is enough
  std::optional<FileIdentity> replaced_;   // not held: told by its birth time too
};

// A file name for the file aside: short (any target's name that fits the
// file system leaves room for it), hidden, and unpredictable.
std::string AsideName();

}  // namespace pelorin
