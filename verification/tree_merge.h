#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "check.h"
#include "check_rows.h"
#include "file_time_point.h"
#include "manifest_reader.h"

namespace pelorin {

// One file of a tree as a scan in name order hears of it, or a path it
// could not read, in its place in the stream.
struct TreeItem {
  enum class Kind : unsigned char { kFile, kUnreadableFile, kUnreadableDirectory };
  Kind kind = Kind::kFile;
  std::string key;   // its names as they are, joined by "/": what orders the stream
  std::string path;  // as a manifest line names it (escaped)
  std::uint64_t size = 0;
  std::uint32_t crc = 0;
  FileTime modified = Manifest::kNoTime;
  int error = 0;  // why it could not be read
};

// Whether `a` comes before `b` in a walk in name order: each directory's
// entries in the byte order of their names, a directory's files right
// after it. So a name ends before any longer one it begins, whatever
// byte follows: "a/b" comes before "a.b" and "a0", where plain byte order
// of the whole paths would put "a.b" first.
[[nodiscard]] bool WalkOrderLess(std::string_view a, std::string_view b) noexcept;

// Two trees' streams, both in name order, merged by path as they come:
// a file at one path on both sides is judged at once and forgotten where
// its bytes agree, so only what differs is held, never a list of every
// file. What is left is then judged as a check judges a manifest's files
// (ManifestCheck): the first tree's files that differ or have no
// counterpart stand for the manifest, the second's are what was found;
// so moves and names in another Unicode form pair up among them, and
// each verdict is the check's own.
class TreeMerge {
 public:
  TreeMerge() = default;
  // Its check holds the rest by reference: never moved.
  TreeMerge(const TreeMerge&) = delete;
  TreeMerge& operator=(const TreeMerge&) = delete;

  // Fills `item` with the side's next one; false at its end.
  using Next = std::function<bool(TreeItem&)>;

  // Takes both streams to their ends (or until `next` of either gives up).
  void Run(const Next& first, const Next& second);
  // The CRCs of the two streams, where each was read whole, and their
  // bytes; before Finish.
  void SetStreams(std::optional<std::uint32_t> firstCrc, std::uint64_t firstBytes,
                  std::optional<std::uint32_t> secondCrc, std::uint64_t secondBytes);
  // What differs, as a check's Differences: `files` counts the first
  // tree's, `sameOrder` compares the two streams' CRCs where both were
  // read whole, and what could not be read on either side is unreadable.
  [[nodiscard]] Differences Finish() const;
  // The rows of the files that are not a match, as a check's (see
  // ManifestCheck::EachRow), and the counts of every verdict, matches too.
  CheckCounts EachRow(const std::function<void(const CheckRow&)>& take) const;
  [[nodiscard]] CheckTable Table() const;
  // The check the rest was judged by, once Run has ended.
  [[nodiscard]] const ManifestCheck& Check() const { return *check_; }
  // How many files were at one path on both sides with the same bytes.
  [[nodiscard]] std::uint64_t Matched() const noexcept { return matched_; }

 private:
  // A file or path of one side with none at its path on the other: the
  // first's files held as a manifest's entries, the second's, and what
  // either could not read, held to be heard in order.
  void TakeFirst(TreeItem& item);
  void TakeSecond(TreeItem& item);
  void KeepEntry(const TreeItem& item);
  // Whether `key` is, or lies below, a path the first tree could not read.
  [[nodiscard]] bool BelowFirstUnreadable(std::string_view key) const;

  Manifest rest_;                                    // the first tree's files that differ
  std::vector<TreeItem> heard_;                      // in the order met: the second's, and the first's unreadable
  std::unordered_set<std::string> firstUnreadable_;  // keys
  std::optional<ManifestCheck> check_;
  std::uint64_t matched_ = 0;
  std::uint64_t firstFiles_ = 0;
  std::uint64_t firstBytes_ = 0;
  std::optional<std::uint32_t> secondCrc_;
  std::uint64_t secondBytes_ = 0;
};

}  // namespace pelorin
