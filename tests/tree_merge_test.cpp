// Two trees' streams merged by path as a walk in name order gives them:
// the streams are given directly, with no file system, and the verdicts
// are those a check of a manifest of the first gives of the second.
#include "tree_merge.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "check.h"

namespace pelorin {
namespace {

constexpr FileTime kThen{1'700'000'000, 0};
constexpr FileTime kNow{1'700'000'100, 0};

TreeItem File(std::string key, std::uint64_t size, std::uint32_t crc, FileTime modified = kThen) {
  TreeItem item;
  item.path = key;
  item.key = std::move(key);
  item.size = size;
  item.crc = crc;
  item.modified = modified;
  return item;
}

TreeItem Unreadable(std::string key, bool directory) {
  TreeItem item = File(std::move(key), 0, 0, Manifest::kNoTime);
  item.kind = directory ? TreeItem::Kind::kUnreadableDirectory : TreeItem::Kind::kUnreadableFile;
  item.error = EACCES;
  return item;
}

TreeMerge::Next Stream(const std::vector<TreeItem>& items) {
  return [&items, next = std::size_t{0}](TreeItem& item) mutable {
    if (next == items.size()) return false;
    item = items[next++];
    return true;
  };
}

// The manifest a scan of `items` writes: its files, in order.
Manifest ManifestOf(const std::vector<TreeItem>& items) {
  Manifest manifest;
  for (const TreeItem& item : items) {
    manifest.entries.push_back({.pathStart = manifest.paths.size(),
                                .pathLength = static_cast<std::uint32_t>(item.path.size()),
                                .size = item.size,
                                .crc = item.crc,
                                .modified = item.modified});
    manifest.paths.insert(manifest.paths.end(), item.path.begin(), item.path.end());
  }
  manifest.Index();
  return manifest;
}

// A path's names, which a walk in name order compares one by one.
std::vector<std::string> Names(std::string_view path) {
  std::vector<std::string> names;
  std::size_t start = 0;
  for (std::size_t slash = path.find('/'); slash != std::string_view::npos; slash = path.find('/', start)) {
    names.emplace_back(path.substr(start, slash - start));
    start = slash + 1;
  }
  names.emplace_back(path.substr(start));
  return names;
}

TEST(WalkOrder, IsTheOrderOfEachDirectorysNamesDepthFirst) {
  const std::vector<std::string> paths = {"a", "a/b",  "a.b", "a0", "a/b/c", "a/b.c",  "a-",   "a/\xC3\xA9",
                                          "b", "a/ab", "a b", "ab", "\x01",  "a/\x01", "\xFF", "a/b0"};
  for (const std::string& x : paths) {
    for (const std::string& y : paths) {
      // The oracle: the names compared in turn, each in byte order.
      const std::vector<std::string> nx = Names(x);
      const std::vector<std::string> ny = Names(y);
      const bool walk = std::lexicographical_compare(
          nx.begin(), nx.end(), ny.begin(), ny.end(),
          [](const std::string& p, const std::string& q) { return std::string_view(p).compare(q) < 0; });
      EXPECT_EQ(WalkOrderLess(x, y), walk) << x << " vs " << y;
    }
  }
  // Where plain order of the whole path would differ.
  EXPECT_TRUE(WalkOrderLess("a/b", "a.b"));
  EXPECT_LT(std::string_view("a.b"), std::string_view("a/b"));
}

struct MergeCase {
  const char* name;
  std::vector<TreeItem> first;
  std::vector<TreeItem> second;
};

// Each a pair of streams in walk order: the merge's verdicts are those of
// the check of a manifest of the first against the second, and only what
// differs is held.
TEST(TreeMerge, GivesTheVerdictsOfACheckOfTheFirstsManifest) {
  const std::vector<MergeCase> cases = {
      {"the same trees",
       {File("a", 1, 1), File("a/b", 2, 2), File("a.b", 3, 3), File("a0", 4, 4)},
       {File("a", 1, 1), File("a/b", 2, 2), File("a.b", 3, 3), File("a0", 4, 4)}},
      {"names ordered by their directories",
       {File("a/b", 2, 2), File("a/c", 5, 5), File("a.b", 3, 3), File("a0", 4, 4)},
       {File("a/b", 2, 2), File("a/c", 5, 6, kThen), File("a.b", 3, 3), File("a0", 4, 7, kNow)}},
      {"damaged, modified, changed",
       {File("d", 10, 1), File("m", 10, 2), File("t", 10, 3, Manifest::kNoTime), File("z", 10, 4)},
       {File("d", 10, 9), File("m", 10, 8, kNow), File("t", 10, 7), File("z", 11, 4)}},
      {"a directory on one side, a file on the other",
       {File("x", 5, 5), File("y/f", 6, 6)},
       {File("x/f", 5, 5), File("y", 6, 6)}},
      {"moved", {File("a/old", 100, 42), File("b", 1, 1)}, {File("b", 1, 1), File("c/new", 100, 42)}},
      {"an empty file is not moved", {File("a", 0, 0)}, {File("b", 0, 0)}},
      {"missing and new at the ends", {File("0", 1, 1), File("m", 2, 2)}, {File("m", 2, 2), File("z", 3, 3)}},
      {"one side empty", {File("a", 1, 1), File("a/b", 2, 2)}, {}},
      {"the other side empty", {}, {File("a", 1, 1), File("b/c", 2, 2)}},
      {"another Unicode form",
       {File("caf\xC3\xA9", 4, 4), File("n", 1, 1)},
       {File("cafe\xCC\x81", 4, 4), File("n", 1, 1)}},
      {"another Unicode form, other bytes", {File("caf\xC3\xA9", 4, 4)}, {File("cafe\xCC\x81", 4, 5)}},
  };
  for (const MergeCase& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto* side : {&c.first, &c.second})
      ASSERT_TRUE(std::ranges::is_sorted(*side, WalkOrderLess, &TreeItem::key));
    TreeMerge merge;
    merge.Run(Stream(c.first), Stream(c.second));
    merge.SetStreams(1, 0, 1, 0);
    const Differences got = merge.Finish();
    const Differences want = Compare(ManifestOf(c.first), ManifestOf(c.second));
    EXPECT_EQ(got.damaged, want.damaged);
    EXPECT_EQ(got.modified, want.modified);
    EXPECT_EQ(got.changed, want.changed);
    ASSERT_EQ(got.moved.size(), want.moved.size());
    for (std::size_t i = 0; i < got.moved.size(); ++i) {
      EXPECT_EQ(got.moved[i].from, want.moved[i].from);
      EXPECT_EQ(got.moved[i].to, want.moved[i].to);
    }
    EXPECT_EQ(got.missing, want.missing);
    EXPECT_EQ(got.added, want.added);
    EXPECT_EQ(got.otherForm, want.otherForm);
    EXPECT_EQ(got.files, want.files);
    EXPECT_EQ(got.noPathInCommon, want.noPathInCommon);
    EXPECT_TRUE(got.unreadable.empty());
    // The rows and counts too, matches counted though forgotten.
    const Manifest expected = ManifestOf(c.first);
    ManifestCheck oracle(expected);
    HearManifest(oracle, expected, ManifestOf(c.second));
    const CheckTable table = merge.Table();
    const CheckTable oracleTable = oracle.Table(false);
    EXPECT_EQ(table.counts.verdicts, oracleTable.counts.verdicts);
    EXPECT_EQ(table.counts.files, oracleTable.counts.files);
    EXPECT_EQ(table.counts.bytes, oracleTable.counts.bytes);
    ASSERT_EQ(table.rows.size(), oracleTable.rows.size());
    for (std::size_t i = 0; i < table.rows.size(); ++i) {
      EXPECT_EQ(table.rows[i].verdict, oracleTable.rows[i].verdict) << table.rows[i].path;
      EXPECT_EQ(table.rows[i].path, oracleTable.rows[i].path);
    }
    // What matched at its path was not held.
    EXPECT_EQ(merge.Matched() + merge.Check().Finish(0, 0).files, got.files);
  }
}

// In plain order of whole paths, "a.b" would come before "a/b": merged
// so, both would be missing and new.
TEST(TreeMerge, PairsFilesAcrossTheWalksOrderNotPlainOrder) {
  const std::vector<TreeItem> side = {File("a/b", 1, 1), File("a/b/c", 1, 2), File("a.b", 1, 3), File("a0", 1, 4)};
  TreeMerge merge;
  merge.Run(Stream(side), Stream(side));
  merge.SetStreams(7, 4, 7, 4);
  const Differences differences = merge.Finish();
  EXPECT_TRUE(differences.None());
  EXPECT_EQ(merge.Matched(), 4u);
  EXPECT_EQ(differences.sameOrder, true);
}

// What either side could not read is named, with why; what the other has
// there is not called new or missing, and no stream CRCs are compared.
TEST(TreeMerge, NamesWhatEitherSideCouldNotRead) {
  const std::vector<TreeItem> first = {File("a", 1, 1), Unreadable("d", true), File("e/f", 2, 2),
                                       Unreadable("g", false), File("h", 3, 3)};
  const std::vector<TreeItem> second = {File("a", 1, 1),       File("d/x", 5, 5), File("d/y/z", 5, 6),
                                        Unreadable("e", true), File("g", 4, 4),   Unreadable("h", false)};
  TreeMerge merge;
  merge.Run(Stream(first), Stream(second));
  merge.SetStreams(1, 6, 2, 10);
  const Differences differences = merge.Finish();
  std::vector<std::string> unreadable;
  for (const UnreadablePath& path : differences.unreadable) {
    unreadable.push_back(path.path);
    EXPECT_EQ(path.error, EACCES);
  }
  EXPECT_EQ(unreadable, (std::vector<std::string>{"d/", "e/", "g", "h"}));
  EXPECT_TRUE(differences.missing.empty());
  EXPECT_TRUE(differences.added.empty());
  EXPECT_FALSE(differences.sameOrder.has_value());
  EXPECT_FALSE(differences.Complete());
  const CheckTable table = merge.Table();
  EXPECT_EQ(table.counts.Of(CheckRow::Verdict::kUnreadable), 4u);  // e/f stands under e/
  EXPECT_EQ(table.counts.Of(CheckRow::Verdict::kMatch), 1u);
}

}  // namespace
}  // namespace pelorin
