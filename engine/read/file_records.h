#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "digest.h"
#include "file_identity.h"
#include "file_time_point.h"
#include "name_path.h"

namespace pelorin {

// What tells one version of a file from another, as it was opened: its
// modification time, which a program can put back (touch -r), and its
// change time and identity, which none can: a file renamed over it, or
// written and dated back, has another.
struct FileVersion {
  FileTime modified;
  FileTime changed;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  bool operator==(const FileVersion&) const = default;
};

inline FileVersion VersionOf(const FileIdentity& file) noexcept {
  return {file.modified, file.changed, file.device, file.inode};
}

// What an interrupted run read of a file: its CRC, and its hash where the
// run took one (none where it took none).
struct KnownFile {
  std::uint32_t crc = 0;
  Digest digest;
};

// What records make of a file's record ahead of its turn (see
// FileRecords::Preparer): text and numbers in their own terms, which the
// scan only carries from the thread that made them to the one that hears of
// the file.
struct PreparedRecord {
  std::string text;
  std::size_t split = 0;  // where the text of records held by others ends
  std::uint64_t number = 0;
  std::uint32_t tag = 0;
  bool made = false;  // not made: the file is heard of by FileReadAs
};

// Makes files' records ready on a thread other than the one that hears of
// them, so that the work of a record (a path escaped, a line written, a
// manifest searched) runs beside the scan rather than after it. One a
// thread; each record made from its file alone and from what its records
// hold unchanged while the scan runs.
class RecordPreparer {
 public:
  virtual ~RecordPreparer() = default;
  // Leaves `record` not made where memory runs out.
  virtual void Prepare(const std::shared_ptr<const NameNode>& directory, std::string_view name, std::uint64_t size,
                       std::uint32_t crc, const Digest& /*digest*/, const FileVersion& version,
                       PreparedRecord& record) noexcept = 0;
};

// Hears of each file a scan reads, in the order of the stream, once it has
// been folded in: where it lies (its directory's names from the root, and
// its own), the bytes it gave and their CRC-32 alone, and when it was last
// modified as it was opened. Files skipped (other mounts, FIFOs and the
// like) are not heard of; once the scan has stopped, those folded before
// still are, and nothing after; once it has failed, nothing more. Called on
// one of the scan's threads, one call
// at a time: with several readers, in batches, while they read on.
class FileRecords {
 public:
  virtual ~FileRecords() = default;
  virtual void FileRead(const std::shared_ptr<const NameNode>& directory, std::string_view name, std::uint64_t size,
                        std::uint32_t crc, FileTime modified) noexcept = 0;
  // What the scan calls: the same, with the whole of the file's version,
  // for records that must tell a file put back as it was from the file.
  virtual void FileReadAs(const std::shared_ptr<const NameNode>& directory, std::string_view name, std::uint64_t size,
                          std::uint32_t crc, const Digest& /*digest*/, const FileVersion& version) noexcept {
    FileRead(directory, name, size, crc, version.modified);
  }
  // A preparer of records for one thread, or none where these records make
  // nothing ahead (then FileReadAs hears of every file). Asked on the thread
  // that hears of files, before it does.
  [[nodiscard]] virtual std::unique_ptr<RecordPreparer> Preparer() const noexcept { return nullptr; }
  // In place of FileReadAs for a file whose record was made: the same file,
  // with what a preparer made of it, which may be taken.
  virtual void FilePrepared(const std::shared_ptr<const NameNode>& directory, std::string_view name, std::uint64_t size,
                            std::uint32_t crc, const Digest& digest, const FileVersion& version,
                            PreparedRecord& /*record*/) noexcept {
    FileReadAs(directory, name, size, crc, digest, version);
  }
  // The files of a batch have all been heard of: what is kept of them may be
  // handed on once (a journal's lines), rather than file by file.
  virtual void BatchHeard() noexcept {}
  // A file of the run's own (the manifest it writes, or the one it checks
  // against), found in the tree it scans: skipped, never read as the
  // drive's, so that a manifest kept inside its tree never lists itself.
  // Asked, as Known is, on the readers' threads, several at once.
  [[nodiscard]] virtual bool IsOwnFile(const FileIdentity& /*file*/) const noexcept { return false; }
  // What a run that was interrupted already read of a file, where it is
  // unchanged since (the same size and version: see FileVersion): it is
  // folded in its place, and heard of with that CRC and hash, without being
  // read again. Asked on the readers' threads, several at once and outside
  // their lock, while FileRead may be heard on another.
  [[nodiscard]] virtual std::optional<KnownFile> Known(const std::shared_ptr<const NameNode>& /*directory*/,
                                                       std::string_view /*name*/, std::uint64_t /*size*/,
                                                       const FileVersion& /*version*/) const noexcept {
    return std::nullopt;
  }
  // Whether the scan goes on past what cannot be read, naming each here,
  // rather than ending at the first failure. (A failure of the walk itself,
  // such as memory or descriptors running out, still ends it.)
  [[nodiscard]] virtual bool GoesOnPastFailures() const noexcept { return false; }
  // A file, or a whole directory, that could not be opened, listed or read,
  // in its place in the stream, with the system's reason. Its bytes are in
  // no CRC. Heard of only where the scan goes on past failures.
  virtual void Unreadable(const std::shared_ptr<const NameNode>& /*directory*/, std::string_view /*name*/,
                          bool /*isDirectory*/, int /*error*/) noexcept {}
};

}  // namespace pelorin
