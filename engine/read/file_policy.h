#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "crc32.h"
#include "digest.h"
#include "file_identity.h"
#include "file_reader.h"
#include "file_records.h"
#include "name_path.h"
#include "read_budget.h"

namespace pelorin {

// What a scan does with each file it lists, whoever reads it: the readers of
// the ordered core, or the walk itself where no reader thread could be had.
// One set of rules, so that both give the same stream, the same records and
// the same failure: a file of another mount, or no file at all once opened,
// is skipped; so is the run's own; one an interrupted run already read, and
// unchanged since, is folded in as it was; any other is read, and where it
// fails, the scan ends there or, going on past failures, names it in its place.
// Where the run has a budget, a file to be read once it is spent is refused,
// and the scan ends before it.
class FilePolicy {
 public:
  FilePolicy() noexcept = default;
  // `root` is the drive's root, whose mount every file must be on;
  // `records` hear of each file, or null; `hash`: the strong hash each
  // file's record is to carry, or none; `budget`: what the run may read, or null.
  FilePolicy(const FileIdentity& root, FileRecords* records, HashAlgorithm hash = HashAlgorithm::kNone,
             std::shared_ptr<ReadBudget> budget = nullptr) noexcept
      : root_(root),
        records_(records),
        goesOn_(records != nullptr && records->GoesOnPastFailures()),
        hash_(hash),
        budget_(std::move(budget)) {}

  enum class Fate : unsigned char {
    kRead,    // to be read
    kSkip,    // nothing of it goes into the stream
    kKnown,   // folded in with the CRC (and hash) an interrupted run read
    kFailed,  // could not be opened
    // Not begun: the run's budget is spent. The scan ends before it, as at
    // a stop: the files before it are folded and heard of, none after.
    kRefused,
  };
  struct Verdict {
    Fate fate = Fate::kRead;
    std::uint32_t crc = 0;  // kKnown: the file's finished CRC
    int error = 0;          // kFailed: why
    Digest digest{};        // kKnown: its hash, where the scan takes one
  };

  // A file just opened for the scan; where it could not be, `error` says
  // why. kRead here means the records are still to be asked (AsksRecords).
  [[nodiscard]] Verdict Opened(const ScanFile& opened, int error) const noexcept {
    return Opened(opened.fd.Valid(), opened.notAFile, opened.identity, error);
  }
  // The same, told whether it opened, whether it proved no file, and what it is.
  [[nodiscard]] Verdict Opened(bool open, bool notAFile, const FileIdentity& file, int error) const noexcept {
    if (!open) return notAFile ? Verdict{Fate::kSkip} : Verdict{Fate::kFailed, 0, error};
    // A file bind-mounted from elsewhere belongs to another drive.
    if (!file.SameMount(root_)) return {Fate::kSkip};
    return {Fate::kRead};
  }
  [[nodiscard]] bool AsksRecords() const noexcept { return records_ != nullptr; }
  // What the records say of a file opened: the run's own is skipped, one
  // read before unchanged is known. Asked only while the scan is undecided,
  // one call at a time: records of a decided scan may be gone. `place`:
  // the file's in the stream, which a budget asks; `admitted`: the budget
  // let it begin already, when it was opened to find where it lies.
  [[nodiscard]] Verdict Recorded(const std::shared_ptr<const NameNode>& directory, std::string_view name,
                                 const FileIdentity& file, bool decided, std::uint64_t place = 0,
                                 bool admitted = false) const noexcept {
    if (decided || records_->IsOwnFile(file)) return {Fate::kSkip};
    const std::optional<KnownFile> known = records_->Known(directory, name, file.size, VersionOf(file));
    // Known without the hash the scan takes (none, or another's): read
    // again, never heard of without it.
    if (!known || known->digest.algorithm != hash_) {
      // A file known costs the budget nothing; one to be read is counted.
      if (budget_ && !admitted && !budget_->Admit(place, file.size)) return {Fate::kRefused};
      return {Fate::kRead};
    }
    return {Fate::kKnown, known->crc, 0, known->digest};
  }

  [[nodiscard]] bool GoesOnPastFailures() const noexcept { return goesOn_; }
  // A file that failed is named in its place and passed over where the scan
  // goes on past failures; a failure of the walk itself (memory or
  // descriptors running out) ends even such a scan.
  [[nodiscard]] bool PassesOver(int error, bool walkFailure) const noexcept {
    return error != 0 && goesOn_ && !walkFailure;
  }
  // Whether a file folded is heard of by the records: read whole, or known.
  [[nodiscard]] bool Records(int error, bool stopped, bool skipped) const noexcept {
    return records_ != nullptr && error == 0 && !stopped && !skipped;
  }
  // The stream's finished CRC with a file's folded in after it.
  [[nodiscard]] static std::uint32_t Fold(std::uint32_t stream, std::uint32_t file, std::uint64_t length) noexcept {
    return CombineCrc(stream, file, length);
  }
  [[nodiscard]] FileRecords* RecordsOf() const noexcept { return records_; }

 private:
  FileIdentity root_;
  FileRecords* records_ = nullptr;
  bool goesOn_ = false;
  HashAlgorithm hash_ = HashAlgorithm::kNone;
  std::shared_ptr<ReadBudget> budget_;
};

}  // namespace pelorin
