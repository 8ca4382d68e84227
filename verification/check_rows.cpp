#include "check_rows.h"

#include <algorithm>
#include <utility>

#include "check.h"

namespace pelorin {

std::string_view VerdictName(CheckRow::Verdict verdict) noexcept {
  switch (verdict) {
    case CheckRow::Verdict::kMatch:
      return "match";
    case CheckRow::Verdict::kDamaged:
      return "damaged";
    case CheckRow::Verdict::kModified:
      return "modified";
    case CheckRow::Verdict::kChanged:
      return "changed";
    case CheckRow::Verdict::kMoved:
      return "moved";
    case CheckRow::Verdict::kMissing:
      return "missing";
    case CheckRow::Verdict::kNew:
      return "new";
    case CheckRow::Verdict::kUnreadable:
      return "unreadable";
    case CheckRow::Verdict::kUnchecked:
      return "unchecked";
  }
  return "match";
}

namespace {

// What was found of a file, in a row's terms: its size and CRC (it was
// read whole, or it would be unreadable), its hash where one was taken,
// its time where known.
void PutFound(CheckRow& row, std::uint64_t size, std::uint32_t crc, FileTime modified, const Digest& digest) {
  row.foundSize = size;
  row.foundCrc = crc;
  row.foundHash = digest;
  if (modified != Manifest::kNoTime) row.foundTime = modified;
}

}  // namespace

CheckCounts ManifestCheck::EachRow(bool everyFile, const std::function<void(const CheckRow&)>& take) const {
  const Settled settled = Settle();
  CheckCounts counts;
  counts.files = expected_.entries.size();
  counts.otherForm = settled.otherForm;
  const auto count = [&counts](CheckRow::Verdict verdict) { ++counts.verdicts[static_cast<std::size_t>(verdict)]; };
  // The listed files that could not be read, each with its error.
  std::unordered_map<std::size_t, int> errors;
  for (std::size_t k = 0; k < unreadable_.size(); ++k)
    if (unreadableAt_[k].place) errors.emplace(*unreadableAt_[k].place, unreadable_[k].error);
  CheckRow row;
  for (std::size_t i = 0; i < settled.verdicts.size(); ++i) {
    const Manifest::Entry& entry = expected_.entries[i];
    if (expected_.sized) counts.bytes += entry.size;
    const Seen seen = settled.verdicts[i];
    const auto error = errors.find(i);
    // Below a directory that could not be read: that directory's row
    // stands for it.
    if (seen == Seen::kUnreadable && error == errors.end()) continue;
    row = CheckRow{};
    row.path = expected_.PathOf(entry);
    if (expected_.sized) row.expectedSize = entry.size;
    if (expected_.givesCrc) row.expectedCrc = entry.crc;
    row.expectedHash = expected_.DigestOf(i);
    if (entry.modified != Manifest::kNoTime) row.expectedTime = entry.modified;
    const std::size_t pair = settled.pairedWith.empty() ? 0 : settled.pairedWith[i];
    switch (seen) {
      case Seen::kSame:
        row.verdict = CheckRow::Verdict::kMatch;
        break;
      case Seen::kDamaged:
        row.verdict = CheckRow::Verdict::kDamaged;
        break;
      case Seen::kModified:
        row.verdict = CheckRow::Verdict::kModified;
        break;
      case Seen::kChanged:
        row.verdict = CheckRow::Verdict::kChanged;
        break;
      case Seen::kMoved:
        row.verdict = CheckRow::Verdict::kMoved;
        row.from = std::move(row.path);
        row.path = added_[pair - 1].path;
        break;
      case Seen::kNot:
        row.verdict = CheckRow::Verdict::kMissing;
        break;
      case Seen::kUnreadable:
        row.verdict = CheckRow::Verdict::kUnreadable;
        row.error = error->second;
        break;
      case Seen::kUnchecked:
        row.verdict = CheckRow::Verdict::kUnchecked;
        break;
    }
    // Paired by name alone: the same file, its name in another form.
    row.otherForm = pair != 0 && seen != Seen::kMoved;
    count(row.verdict);
    if (!everyFile && row.verdict == CheckRow::Verdict::kMatch && !row.otherForm) continue;
    if (pair != 0) {
      const FoundElsewhere& file = added_[pair - 1];
      PutFound(row, file.size, file.crc, file.modified, file.digest);
    } else if (const auto found = found_.find(i); found != found_.end()) {
      PutFound(row, found->second.size, found->second.crc, found->second.modified, found->second.digest);
    }
    take(row);
  }
  // The rest in the order heard of: new files, those below what the list
  // lacks, and what could not be read that the list has no entry for.
  struct Later {
    std::uint64_t order = 0;
    CheckRow::Verdict verdict = CheckRow::Verdict::kNew;
    const FoundElsewhere* file = nullptr;  // or, for an unreadable path:
    const UnreadablePath* unreadable = nullptr;
  };
  std::vector<Later> later;
  for (std::size_t j = 0; j < added_.size(); ++j)
    if (!settled.paired[j]) later.push_back({added_[j].order, CheckRow::Verdict::kNew, &added_[j]});
  for (const FoundElsewhere& file : unchecked_) later.push_back({file.order, CheckRow::Verdict::kUnchecked, &file});
  for (std::size_t k = 0; k < unreadable_.size(); ++k)
    if (!unreadableAt_[k].place)
      later.push_back({unreadableAt_[k].order, CheckRow::Verdict::kUnreadable, nullptr, &unreadable_[k]});
  std::ranges::sort(later, {}, &Later::order);
  for (const Later& next : later) {
    row = CheckRow{};
    row.verdict = next.verdict;
    if (next.file != nullptr) {
      row.path = next.file->path;
      PutFound(row, next.file->size, next.file->crc, next.file->modified, next.file->digest);
    } else {
      row.path = next.unreadable->path;
      row.error = next.unreadable->error;
    }
    count(row.verdict);
    take(row);
  }
  return counts;
}

CheckTable ManifestCheck::Table(bool everyFile) const {
  CheckTable table;
  table.counts = EachRow(everyFile, [&table](const CheckRow& row) { table.rows.push_back(row); });
  return table;
}

}  // namespace pelorin
