#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "check_rows.h"
#include "file_records.h"
#include "file_time_point.h"
#include "manifest.h"
#include "manifest_reader.h"
#include "output_file.h"

namespace pelorin {

// A file or directory that could not be read, and why.
struct UnreadablePath {
  std::string path;  // as a manifest line has it; a directory's ends in "/"
  int error = 0;
};

// A file gone from one path and found at another, with the same bytes.
struct MovedFile {
  std::string from;
  std::string to;
};

// What differs between a manifest and another, or a drive, by path. A file
// with other bytes is damaged where its modification time is the same (no
// edit explains it), modified where its time moved, and merely changed
// where a side gives no time to tell.
struct Differences {
  std::vector<std::string> damaged;
  std::vector<std::string> modified;
  std::vector<std::string> changed;
  std::vector<MovedFile> moved;            // a missing and a new file of one size and CRC
  std::vector<std::string> missing;        // in the first only
  std::vector<std::string> added;          // in the second only
  std::vector<UnreadablePath> unreadable;  // on the drive checked: not checked, and why
  std::vector<std::string> unchecked;      // found, where there is nothing to check them by
  std::size_t files = 0;                   // in the first
  std::size_t otherForm = 0;               // found under a name that differs only in Unicode form
  // The drives' CRCs agree too; not known where either side was not read whole.
  std::optional<bool> sameOrder;
  // The manifest names files, and not one was found at its path (nor under
  // its name in another form): likely another directory than its own.
  bool noPathInCommon = false;
  // The list's form (Manifest::format); whether it gives a CRC or a hash
  // alone, with no size or time, so that a file can only match or have
  // changed, never be damaged, modified or moved; and whether it names
  // every file, so that a new one differs.
  std::string_view list = "pelorin-scan";
  bool byCrcAlone = false;
  bool newDiffers = true;
  // Whether it gives CRCs, and the algorithm of the hashes it gives, if
  // any: a file is unchecked where it gives a hash alone, and the scan had
  // none of the file.
  bool givesCrc = true;
  HashAlgorithm hash = HashAlgorithm::kNone;
  // Found below Manifest::everyFileBelow, where it names a directory.
  std::uint64_t filesBelow = 0;
  std::uint64_t bytesBelow = 0;
  [[nodiscard]] bool None() const {
    return damaged.empty() && modified.empty() && changed.empty() && moved.empty() && missing.empty() &&
           (added.empty() || !newDiffers);
  }
  // Every file was read and had a CRC to be checked against.
  [[nodiscard]] bool Complete() const { return unreadable.empty() && unchecked.empty(); }
  // Why a file is unchecked: the manifest could not read it, or the list
  // gives a hash alone, and the scan took none of the file.
  [[nodiscard]] std::string WhyUnchecked() const {
    return givesCrc ? "no CRC in the manifest" : "no " + std::string(NameOf(hash)) + " hash of it was taken";
  }
};

// What a file at one path on both sides is, by its bytes (`sameBytes`:
// whatever both give agrees) and its times then and now: the rule that
// tells damaged from modified, for a check and a compare alike.
enum class BytesVerdict : unsigned char { kSame, kDamaged, kModified, kChanged };
[[nodiscard]] BytesVerdict JudgeBytes(bool sameBytes, FileTime expected, FileTime found) noexcept;

// Files found, on a drive as it is read or in another manifest, each looked
// up by path among a manifest's as it comes: only the manifest and what
// differs are held, never a second list of every file. A path is only ever
// a key here: nothing is opened because a manifest names it.
class ManifestCheck final : public FileRecords {
 public:
  explicit ManifestCheck(const Manifest& expected);

  // A file found, with its path as a manifest line carries it, its
  // modification time (Manifest::kNoTime where not known) and its hash,
  // where one was taken.
  void Found(std::string_view path, std::uint64_t size, std::uint32_t crc, FileTime modified,
             const Digest& digest = Digest{});
  // A file a scan read.
  void FileRead(const std::shared_ptr<const NameNode>& directory, std::string_view name, std::uint64_t size,
                std::uint32_t crc, FileTime modified) noexcept override;
  // Each file's path is made, and looked up in the manifest, ahead and
  // beside the scan: only its verdict is kept here, in order.
  [[nodiscard]] std::unique_ptr<RecordPreparer> Preparer() const noexcept override;
  void FilePrepared(const std::shared_ptr<const NameNode>& directory, std::string_view name, std::uint64_t size,
                    std::uint32_t crc, const Digest& digest, const FileVersion& version,
                    PreparedRecord& record) noexcept override;
  // The same, where the scan took the file's hash.
  void FileReadAs(const std::shared_ptr<const NameNode>& directory, std::string_view name, std::uint64_t size,
                  std::uint32_t crc, const Digest& digest, const FileVersion& version) noexcept override;
  // A check goes on past what cannot be read, and names it.
  [[nodiscard]] bool GoesOnPastFailures() const noexcept override { return true; }
  void Unreadable(const std::shared_ptr<const NameNode>& directory, std::string_view name, bool isDirectory,
                  int error) noexcept override;
  // The same, by its path as a manifest line carries it (a directory's
  // without its "/"): for what reaches the check other than by a scan.
  void NotReadable(std::string_view path, bool isDirectory, int error);
  // The manifest itself, should it lie in the tree checked: skipped.
  void SkipOwnFile(const FileIdentity& manifest) { own_ = manifest; }
  // A file written of the check (its report), should it lie there too.
  void SkipOwnFile(const OutputFile& report) { output_ = &report; }
  [[nodiscard]] bool IsOwnFile(const FileIdentity& file) const noexcept override;
  // Whether the manifest's entry at `place` was heard of at its path:
  // found there, or unreadable there; and whether it was found the same.
  [[nodiscard]] bool HeardAt(std::size_t place) const noexcept { return seen_[place] != Seen::kNot; }
  [[nodiscard]] bool SameAt(std::size_t place) const noexcept { return seen_[place] == Seen::kSame; }
  // Memory ran out while a file was looked up: the check cannot be told.
  [[nodiscard]] bool Failed() const noexcept { return failed_; }
  // Everything found: what differs. `driveCrc` and `driveBytes` are those
  // of what was found, in the order found.
  [[nodiscard]] Differences Finish(std::uint32_t driveCrc, std::uint64_t driveBytes) const;
  // Everything found: each file's row, as Finish judges it, handed to
  // `take` one at a time (a million need not be held at once), and the
  // counts of all of them. Only rows that are not a match, or a match
  // under a name in another Unicode form, unless `everyFile`. In the
  // list's order, then the files it does not have at their paths (new,
  // unreadable, unchecked) in the order found. A directory that could not
  // be read is one row ("dir/"), standing for the files listed below it.
  CheckCounts EachRow(bool everyFile, const std::function<void(const CheckRow&)>& take) const;
  // The same rows held in a table.
  [[nodiscard]] CheckTable Table(bool everyFile) const;

 private:
  enum class Seen : unsigned char { kNot, kSame, kDamaged, kModified, kChanged, kMoved, kUnreadable, kUnchecked };
  // What was found of a file: kept only of the files that differ.
  struct FoundFile {
    std::uint64_t size = 0;
    std::uint32_t crc = 0;
    FileTime modified;
    Digest digest;
  };
  // A file found at no path of the manifest's, and when it was found
  // (a count of the files heard of), which orders the rows of such files.
  struct FoundElsewhere {
    std::string path;
    std::uint64_t size = 0;
    std::uint32_t crc = 0;
    FileTime modified;
    Digest digest;
    std::uint64_t order = 0;
  };
  // Where an unreadable path stands: its entry, if it is one the list has
  // (then its row is in the list's order), and when it was heard of.
  struct UnreadableAt {
    std::optional<std::size_t> place;
    std::uint64_t order = 0;
  };
  // Each entry's verdict once everything is found, and the file found
  // elsewhere each was paired with (its place in added_ plus one, or 0),
  // sized only where anything was; which of added_ were paired; how many
  // names were found in another Unicode form.
  struct Settled {
    std::vector<Seen> verdicts;
    std::vector<std::size_t> pairedWith;
    std::vector<bool> paired;
    std::size_t otherForm = 0;
    bool noneAtItsPath = false;
  };
  [[nodiscard]] Settled Settle() const;
  // What a file found is to the manifest, from its path alone, before
  // anything found earlier is known: its entry, if any, and the verdict
  // there, or whether the manifest lacks a CRC for it.
  struct Looked {
    std::optional<std::size_t> place;
    Seen verdict = Seen::kNot;
    bool lacking = false;
  };
  class LookUp;  // a RecordPreparer of Looked
  // Whether a file found holds what the entry at `place` says, by every
  // value both give (its CRC, its size, its hash); none where they give
  // none in common.
  [[nodiscard]] std::optional<bool> Holds(std::size_t place, std::uint64_t size, std::uint32_t crc,
                                          const Digest& digest) const;
  [[nodiscard]] Seen Verdict(std::size_t place, std::uint64_t size, std::uint32_t crc, const Digest& digest,
                             FileTime modified) const;
  [[nodiscard]] Looked Look(std::string_view path, std::uint64_t size, std::uint32_t crc, const Digest& digest,
                            FileTime modified) const;
  // A file found, as looked up, taken in its turn.
  void Take(const Looked& looked, std::string_view path, std::uint64_t size, std::uint32_t crc, const Digest& digest,
            FileTime modified);
  // Pairs the files missing with those found elsewhere: the same name in
  // another Unicode form, then the same bytes at another path. Each pair
  // takes its verdict in `verdicts`, and its found file's place plus one
  // in `pairedWith` (sized only where there is anything to pair); what is
  // left stays missing and new.
  void Pair(std::vector<Seen>& verdicts, std::vector<std::size_t>& pairedWith, std::vector<bool>& paired,
            std::size_t& otherForm) const;
  // Whether `path` is, or lies below, a path the manifest has no CRC for.
  [[nodiscard]] bool Lacking(std::string_view path) const;
  // Whether `path` lies below a directory that could not be read.
  [[nodiscard]] bool BelowUnreadable(std::string_view path) const;

  const Manifest& expected_;
  std::vector<Seen> seen_;  // for each of the manifest's entries
  std::vector<FoundElsewhere> added_;
  std::vector<FoundElsewhere> unchecked_;  // below a path the manifest lacks
  std::vector<UnreadablePath> unreadable_;
  std::vector<UnreadableAt> unreadableAt_;                 // beside unreadable_
  std::unordered_map<std::size_t, FoundFile> found_;       // of the entries that differ at their path
  std::uint64_t heard_ = 0;                                // files and unreadable paths heard of
  std::unordered_set<std::string> unreadableDirectories_;  // their paths, without the "/"
  ManifestPaths paths_;
  std::optional<FileIdentity> own_;
  const OutputFile* output_ = nullptr;
  bool failed_ = false;
  std::uint64_t filesBelow_ = 0;
  std::uint64_t bytesBelow_ = 0;
};

// What a check that stopped part way tells, from what `differences` (its
// Finish) says: the verdicts of the files found so far. Nothing is missing
// yet, so nothing has moved (a file paired is new), and no drive CRC is
// compared.
Differences SoFar(Differences differences);

// Every file of `found` heard of by `check`, a check of `expected`, as a
// drive's files would be: two manifests compared without reading either
// drive.
void HearManifest(ManifestCheck& check, const Manifest& expected, const Manifest& found);
// What differs, once `check` heard of every file of `found`.
Differences FinishCompare(const ManifestCheck& check, const Manifest& found);
// Both at once.
Differences Compare(const Manifest& expected, const Manifest& found);

}  // namespace pelorin
