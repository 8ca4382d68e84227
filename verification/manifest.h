#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "crc32.h"
#include "file_records.h"
#include "output_file.h"

namespace pelorin {

// The second line of a manifest whose last line checks all of its lines,
// and how that last line begins ("; check 89ABCDEF", the CRC-32 of every
// line above it). Manifests written before had neither: their drive line
// checks the files' CRCs and sizes alone.
inline constexpr std::string_view kCheckedHeading =
    "; each file's size in bytes and modification time, then its line; the last line checks every line";
inline constexpr std::string_view kCheckLine = "; check ";

// A path's first name, escaped as every name of a manifest is, with one
// more rule: a leading ";" would make its line a comment, to pelorin-scan
// and to every SFV checker ("\x3B").
void AppendFirstName(std::string& out, std::string_view name);

// A file's line path: its directories' names from the root and its own,
// each escaped as pelorin-scan's messages escape names, joined by "/"; or,
// for a list whose lines escape a whole path their own way, the names as
// they are. Files come a directory at a time: the directory's part is made
// once, and the path is made in place, with no allocation once it has grown.
class ManifestPaths {
 public:
  enum class Names { kEscaped, kRaw };
  explicit ManifestPaths(Names names = Names::kEscaped) noexcept : names_(names) {}
  // Valid until the next call.
  std::string_view Of(const std::shared_ptr<const NameNode>& directory, std::string_view name);

 private:
  void Append(std::string_view name, bool first);

  Names names_;
  std::shared_ptr<const NameNode> directory_;  // held: its address is never another's meanwhile
  std::string path_;                           // the directory's part, then the last name
  std::size_t prefix_ = 0;                     // how much of path_ is the directory's
};

// The line a manifest asked for a strong hash of each file names it in,
// before its files ("; hash: sha256"), and how each file's hash begins,
// on a comment line of its own after its size and time ("; sha256:" and
// the value in hex): every SFV checker, and a pelorin-scan before hashes,
// skips such comments.
inline constexpr std::string_view kHashLine = "; hash: ";

// A file's lines, "; SIZE MODIFIED", with a hash "; ALG:HEX", and "PATH
// CRC", appended to `out`; false where its time is one no manifest can hold
// (then `out` holds part of them).
bool AppendFileLines(std::string& out, std::string_view path, std::uint64_t size, std::uint32_t crc, FileTime modified,
                     const Digest& digest);

// A manifest of the files a scan reads: one SFV line "PATH CRC" for each,
// in the order read, after a comment line with its size and modification
// time ("; SIZE 2026-12-16T19:21:45.123456789Z", a year of 1 to 9999) and,
// where the scan takes a strong hash of each file, one with that hash;
// first the program, the order and the patterns, and last the drive's CRC
// and byte count and the check of every line, in comment lines. Paths
// are relative to the root, joined by "/", each name escaped as
// pelorin-scan's messages escape them. Written aside and put in place only
// once the scan has read everything (see OutputFile): a scan that fails or
// is stopped leaves no manifest, and never half of one.
class ManifestWriter final : public FileRecords {
 public:
  // With a `hash`, every file's lines keep its hash of that algorithm: a
  // file heard of without one fails the manifest, never listed without it.
  explicit ManifestWriter(HashAlgorithm hash = HashAlgorithm::kNone) noexcept : hash_(hash) {}
  ~ManifestWriter() override = default;
  ManifestWriter(const ManifestWriter&) = delete;
  ManifestWriter& operator=(const ManifestWriter&) = delete;

  // Starts the file; false, with errno, where it cannot be written.
  // The patterns that left paths out, if any, are kept in it for a check
  // to apply again ("; exclude: PATTERN").
  bool Open(const std::string& path, const char* version, bool byName, const std::vector<std::string>& exclusions);
  void FileRead(const std::shared_ptr<const NameNode>& directory, std::string_view name, std::uint64_t size,
                std::uint32_t crc, FileTime modified) noexcept override;
  void FileReadAs(const std::shared_ptr<const NameNode>& directory, std::string_view name, std::uint64_t size,
                  std::uint32_t crc, const Digest& digest, const FileVersion& version) noexcept override;
  // Each file's lines are written ahead, beside the scan: only written out
  // in order here.
  [[nodiscard]] std::unique_ptr<RecordPreparer> Preparer() const noexcept override;
  void FilePrepared(const std::shared_ptr<const NameNode>& directory, std::string_view name, std::uint64_t size,
                    std::uint32_t crc, const Digest& /*digest*/, const FileVersion& version,
                    PreparedRecord& record) noexcept override;
  [[nodiscard]] bool IsOwnFile(const FileIdentity& file) const noexcept override;
  // A manifest is written of everything that can be read: what cannot is
  // named in a comment line, and the manifest then claims no drive CRC.
  [[nodiscard]] bool GoesOnPastFailures() const noexcept override { return true; }
  void Unreadable(const std::shared_ptr<const NameNode>& directory, std::string_view name, bool isDirectory,
                  int error) noexcept override;
  // What could not be read, in order: paths as the manifest names them.
  [[nodiscard]] const std::vector<std::pair<std::string, int>>& UnreadablePaths() const noexcept { return unreadable_; }
  // The first file whose time no manifest can hold (before year 1 or past
  // 9999), as the manifest names paths; empty if none. Finish then fails.
  [[nodiscard]] const std::string& Untimed() const noexcept { return untimed_; }
  // The first file heard of without the hash the manifest keeps, named so;
  // empty if none. Finish then fails.
  [[nodiscard]] const std::string& Unhashed() const noexcept { return unhashed_; }
  // Written to standard output or a device, where nothing can be taken back.
  [[nodiscard]] bool InPlace() const noexcept { return out_.InPlace(); }
  // Ends it with the drive's CRC and count (or, where something could not
  // be read, with no CRC and the count of what was) and puts it in place;
  // false, with errno, where that fails (then nothing is left).
  bool Finish(std::uint32_t crc, std::int64_t bytes);
  // Leaves nothing behind.
  void Discard() noexcept { out_.Discard(); }

 private:
  void WriteLine(std::string_view line) noexcept;  // noting a failure
  void Write(const std::shared_ptr<const NameNode>& directory, std::string_view name, std::uint64_t size,
             std::uint32_t crc, const Digest& digest, FileTime modified) noexcept;
  void Untimed(std::string path) noexcept;
  void Unhashed(std::string path) noexcept;

  ManifestPaths paths_;
  std::string line_;                // reused: a line costs no allocation
  std::unique_ptr<char[]> buffer_;  // the stream's, larger than stdio's own
  OutputFile out_;
  std::vector<std::pair<std::string, int>> unreadable_;
  std::uint32_t lines_ = kCrcPreset;  // the CRC register of every line written
  std::string untimed_;
  std::string unhashed_;
  HashAlgorithm hash_ = HashAlgorithm::kNone;
  std::uint64_t listedBytes_ = 0;  // the sizes of the files listed
  bool failed_ = false;            // a write failed, or memory ran out
  int error_ = 0;                  // why
};

}  // namespace pelorin
