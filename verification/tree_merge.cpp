/*
 * Merges two name-ordered streams of files in one pass, advancing whichever side is behind. Files
 * whose bytes agree at one path are only counted; the rest go into a manifest for the first tree
 * and a held list for the second, which a check then judges. Run comes first, then SetStreams,
 * then Finish; the results add the merge's own counts back to what the check saw.
 */
#include "tree_merge.h"

#include <algorithm>
#include <utility>

namespace pelorin {

bool WalkOrderLess(std::string_view a, std::string_view b) noexcept {
  // "/" ends a name: it ranks below every byte a name can hold.
  const auto rank = [](char c) { return c == '/' ? 0u : static_cast<unsigned char>(c) + 1u; };
  // For "a/b" against "a.b" the second characters rank 0 and 47, so "a/b" comes first.
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                      [&rank](char x, char y) { return rank(x) < rank(y); });
}

void TreeMerge::KeepEntry(const TreeItem& item) { rest_.Add(item.path, item.size, item.crc, item.modified); }

void TreeMerge::TakeFirst(TreeItem& item) {
  if (item.kind == TreeItem::Kind::kFile) {
    ++firstFiles_;
    firstBytes_ += item.size;
    KeepEntry(item);
    return;
  }
  // Named as the second's unreadable paths are; what the second has there
  // has nothing to be compared with.
  firstUnreadable_.insert(item.key);
  // The key is copied into the set above before this move empties the item, which the caller then
  // refills.
  heard_.push_back(std::move(item));
}

bool TreeMerge::BelowFirstUnreadable(std::string_view key) const {
  if (firstUnreadable_.empty()) return false;
  // Tries the key, then each parent: "x/y/z", "x/y", "x". Cutting only at "/" keeps "x/yz" from
  // counting as below "x/y".
  for (std::size_t end = key.size(); end != std::string_view::npos && end > 0; end = key.rfind('/', end - 1)) {
    if (firstUnreadable_.contains(std::string(key.substr(0, end)))) return true;
  }
  return false;
}

void TreeMerge::TakeSecond(TreeItem& item) {
  // Walk order puts a directory before everything below it, so an unreadable path of the first is
  // already in the set when the second's keys under it arrive.
  if (BelowFirstUnreadable(item.key)) return;
  heard_.push_back(std::move(item));
}

void TreeMerge::Run(const Next& first, const Next& second) {
  TreeItem a;
  TreeItem b;
  bool hasA = first(a);
  bool hasB = second(b);
  while (hasA || hasB) {
    if (hasA && (!hasB || WalkOrderLess(a.key, b.key))) {
      TakeFirst(a);
      hasA = first(a);
      continue;
    }
    if (!hasA || WalkOrderLess(b.key, a.key)) {
      TakeSecond(b);
      hasB = second(b);
      continue;
    }
    // One path on both sides.
    if (a.kind == TreeItem::Kind::kFile && b.kind == TreeItem::Kind::kFile) {
      ++firstFiles_;
      firstBytes_ += a.size;
      if (JudgeBytes(a.size == b.size && a.crc == b.crc, a.modified, b.modified) == BytesVerdict::kSame) {
        ++matched_;
      } else {
        KeepEntry(a);
        heard_.push_back(std::move(b));
      }
    } else {
      // The first goes first: if it is unreadable, its key must be in the set for TakeSecond to
      // drop the second's item at the same path.
      TakeFirst(a);
      TakeSecond(b);
    }
    hasA = first(a);
    hasB = second(b);
  }
  rest_.Index();  // a walk names no path twice
  // Built only once the rest is filled and indexed, since the check refers to it rather than
  // owning it.
  check_.emplace(rest_);
  for (const TreeItem& item : heard_) {
    if (item.kind == TreeItem::Kind::kFile) {
      check_->Found(item.path, item.size, item.crc, item.modified);
    } else {
      check_->NotReadable(item.path, item.kind == TreeItem::Kind::kUnreadableDirectory, item.error);
    }
  }
  heard_.clear();
  heard_.shrink_to_fit();
}

void TreeMerge::SetStreams(std::optional<std::uint32_t> firstCrc, std::uint64_t firstBytes,
                           std::optional<std::uint32_t> secondCrc, std::uint64_t secondBytes) {
  rest_.complete = firstCrc.has_value() && firstUnreadable_.empty();
  rest_.driveCrc = firstCrc.value_or(0);
  rest_.driveBytes = firstBytes;
  secondCrc_ = secondCrc;
  secondBytes_ = secondBytes;
}

Differences TreeMerge::Finish() const {
  Differences differences = check_->Finish(secondCrc_.value_or(0), secondBytes_);
  // The 0 passed above for an absent CRC is no real value, so no verdict on order may rest on it.
  if (!secondCrc_) differences.sameOrder.reset();
  differences.files = static_cast<std::size_t>(firstFiles_);
  // Files matched at their paths were forgotten: the rest alone cannot say.
  differences.noPathInCommon = differences.noPathInCommon && matched_ == 0;
  return differences;
}

CheckCounts TreeMerge::EachRow(const std::function<void(const CheckRow&)>& take) const {
  CheckCounts counts = check_->EachRow(false, take);
  counts.files = firstFiles_;
  counts.bytes = firstBytes_;
  // Added to the check's own count: with 10 files of which 7 matched in the merge, the check was
  // given only the other 3.
  counts.verdicts[static_cast<std::size_t>(CheckRow::Verdict::kMatch)] += matched_;
  return counts;
}

CheckTable TreeMerge::Table() const {
  CheckTable table;
  table.counts = EachRow([&table](const CheckRow& row) { table.rows.push_back(row); });
  return table;
}

}  // namespace pelorin
