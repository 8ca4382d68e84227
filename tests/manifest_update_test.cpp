// An update of a manifest: which files it knows from the old one without
// reading them, and what it says changed. No file system.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "file_records.h"
#include "manifest_reader.h"
#include "manifest_update.h"
#include "name_nodes.h"
#include "name_path.h"

namespace pelorin {
namespace {

using test::At;
using test::Below;
using test::Root;

struct Listed {
  std::string path;
  std::uint64_t size = 0;
  std::uint32_t crc = 0;
  FileTime modified;
};

// A manifest of these entries, indexed as an update reads it; with `hash`,
// each entry's hash is its CRC's four bytes, then zeros.
Manifest ManifestOf(const std::vector<Listed>& listed, HashAlgorithm hash = HashAlgorithm::kNone) {
  Manifest manifest;
  manifest.hash = hash;
  for (const Listed& file : listed) {
    manifest.Add(file.path, file.size, file.crc, file.modified);
    for (std::size_t i = 0; i < DigestSize(hash); ++i)
      manifest.digests.push_back(static_cast<std::uint8_t>(i < 4 ? file.crc >> (8 * i) : 0));
  }
  EXPECT_FALSE(manifest.Index().has_value());
  return manifest;
}

// Records that keep what they hear, to see that the update hands on all of it.
class Heard final : public FileRecords {
 public:
  void FileRead(const std::shared_ptr<const NameNode>& directory, std::string_view name, std::uint64_t size,
                std::uint32_t crc, FileTime /*modified*/) noexcept override {
    files.push_back(PathOf(directory.get(), name, '/') + " " + std::to_string(size) + " " + std::to_string(crc));
  }
  void Unreadable(const std::shared_ptr<const NameNode>& directory, std::string_view name, bool /*isDirectory*/,
                  int error) noexcept override {
    unreadable.push_back(PathOf(directory.get(), name, '/') + " " + std::to_string(error));
  }
  [[nodiscard]] bool GoesOnPastFailures() const noexcept override { return true; }
  std::vector<std::string> files;
  std::vector<std::string> unreadable;
};

constexpr FileTime kThen{1'700'000'000, 123'456'789};
constexpr FileTime kLater{1'700'000'000, 123'456'790};

TEST(JudgeUpdate, SizeAndTimeDecideAndTheCrcTellsATouchFromAnEdit) {
  const Manifest::Entry entry{0, 1, 1, 100, 0xAABBCCDD, kThen};
  struct Case {
    const Manifest::Entry* entry;
    std::uint64_t size;
    FileTime modified;
    std::uint32_t crc;
    UpdateVerdict verdict;
  };
  const Case cases[] = {
      {nullptr, 100, kThen, 0xAABBCCDD, UpdateVerdict::kAdded},
      {&entry, 100, kThen, 0xAABBCCDD, UpdateVerdict::kUnchanged},
      // Not read, so its CRC is the old one's: the rule that skipped it judges it.
      {&entry, 100, kThen, 0x01020304, UpdateVerdict::kUnchanged},
      {&entry, 100, kLater, 0xAABBCCDD, UpdateVerdict::kTouched},
      {&entry, 100, kLater, 0x01020304, UpdateVerdict::kModified},
      {&entry, 101, kThen, 0xAABBCCDD, UpdateVerdict::kModified},
      {&entry, 99, kLater, 0xAABBCCDD, UpdateVerdict::kModified},
  };
  for (const Case& c : cases)
    EXPECT_EQ(JudgeUpdate(c.entry, c.size, c.modified, c.crc), c.verdict)
        << c.size << " " << c.modified.nanoseconds << " " << c.crc;
}

TEST(ManifestUpdate, KnowsOnlyAFileOfTheSameSizeAndTime) {
  const Manifest old = ManifestOf({{"top", 10, 0x11111111, kThen},
                                   {"sub/inner", 20, 0x22222222, kThen},
                                   {"untimed", 30, 0x33333333, Manifest::kNoTime}});
  Heard heard;
  const ManifestUpdate update(heard, old);
  const auto root = Root();
  const auto sub = Below(root, "sub");
  struct Case {
    std::shared_ptr<const NameNode> directory;
    const char* name;
    std::uint64_t size;
    FileTime modified;
    std::optional<std::uint32_t> crc;
  };
  const Case cases[] = {
      {root, "top", 10, kThen, 0x11111111},      {sub, "inner", 20, kThen, 0x22222222},
      {root, "top", 11, kThen, std::nullopt},    {root, "top", 10, kLater, std::nullopt},
      {root, "inner", 20, kThen, std::nullopt},  // another path
      {sub, "top", 10, kThen, std::nullopt},     {root, "untimed", 30, Manifest::kNoTime, std::nullopt},
      {root, "absent", 10, kThen, std::nullopt},
  };
  for (const Case& c : cases) {
    const std::optional<KnownFile> known = update.Known(c.directory, c.name, c.size, At(c.modified));
    EXPECT_EQ(known ? std::optional<std::uint32_t>(known->crc) : std::nullopt, c.crc) << c.name << " " << c.size;
    if (known) {
      EXPECT_TRUE(known->digest.Empty());
    }
  }
}

TEST(ManifestUpdate, AFileKnownCarriesTheManifestsHash) {
  const Manifest old = ManifestOf({{"a", 5, 0x01020304, kThen}}, HashAlgorithm::kSha256);
  Heard heard;
  const ManifestUpdate update(heard, old);
  const std::optional<KnownFile> known = update.Known(Root(), "a", 5, At(kThen));
  ASSERT_TRUE(known.has_value());
  EXPECT_EQ(known->digest.algorithm, HashAlgorithm::kSha256);
  EXPECT_EQ(known->digest, old.DigestOf(0));
  EXPECT_EQ(known->digest.bytes[0], 0x04);
}

TEST(ManifestUpdate, SaysWhatChangedInTheNewOrderAndTheRemovedInTheOld) {
  const Manifest old = ManifestOf({{"gone", 1, 0x1, kThen},
                                   {"same", 2, 0x2, kThen},
                                   {"sub/edited", 3, 0x3, kThen},
                                   {"touched", 4, 0x4, kThen},
                                   {"also-gone", 5, 0x5, kThen},
                                   {"grown", 6, 0x6, kThen}});
  Heard heard;
  ManifestUpdate update(heard, old);
  const auto root = Root();
  const auto sub = Below(root, "sub");
  // As the scan hears of them: in the drive's order, known ones with the old CRC.
  update.FileReadAs(root, "touched", 4, 0x4, {}, At(kLater));
  update.FileReadAs(root, "new", 9, 0x9, {}, At(kThen));
  update.FileReadAs(root, "same", 2, 0x2, {}, At(kThen));
  update.FileReadAs(sub, "edited", 3, 0x33, {}, At(kLater));
  update.FileReadAs(root, "grown", 7, 0x6, {}, At(kThen));
  update.FileReadAs(sub, "fresh", 8, 0x8, {}, At(kThen));
  const ManifestChanges changes = update.Finish();
  EXPECT_EQ(changes.modified, (std::vector<std::string>{"sub/edited", "grown"}));
  EXPECT_EQ(changes.touched, (std::vector<std::string>{"touched"}));
  EXPECT_EQ(changes.added, (std::vector<std::string>{"new", "sub/fresh"}));
  EXPECT_EQ(changes.removed, (std::vector<std::string>{"gone", "also-gone"}));
  EXPECT_EQ(changes.unchanged, 1U);
  EXPECT_EQ(changes.unchangedBytes, 2U);
  EXPECT_FALSE(update.Failed());
  // Every file is handed on as it was heard of, whatever its verdict.
  EXPECT_EQ(heard.files, (std::vector<std::string>{"touched 4 4", "new 9 9", "same 2 2", "sub/edited 3 51", "grown 7 6",
                                                   "sub/fresh 8 8"}));
}

TEST(ManifestUpdate, AnUnreadableFileIsNamedNotRemoved) {
  const Manifest old = ManifestOf({{"locked", 1, 0x1, kThen}, {"dir/x", 2, 0x2, kThen}, {"kept", 3, 0x3, kThen}});
  Heard heard;
  ManifestUpdate update(heard, old);
  const auto root = Root();
  update.Unreadable(root, "locked", false, EACCES);
  update.Unreadable(root, "dir", true, EIO);
  update.FileReadAs(root, "kept", 3, 0x3, {}, At(kThen));
  EXPECT_EQ(update.UnreadablePaths(), (std::vector<std::pair<std::string, int>>{{"locked", EACCES}, {"dir", EIO}}));
  EXPECT_EQ(heard.unreadable,
            (std::vector<std::string>{"locked " + std::to_string(EACCES), "dir " + std::to_string(EIO)}));
  // A directory that cannot be listed hides its files: they are not heard
  // of as there (and the update that meets one fails as a whole).
  EXPECT_EQ(update.Finish().removed, (std::vector<std::string>{"dir/x"}));
}

TEST(ManifestUpdate, NoPathFoundOnlyWhereTheManifestListsSomeAndNoneWasHeardOf) {
  const Manifest old = ManifestOf({{"a", 1, 0x1, kThen}, {"sub/b", 2, 0x2, kThen}});
  const auto root = Root();
  {
    Heard heard;
    const ManifestUpdate nothing(heard, old);
    EXPECT_TRUE(nothing.NoPathFound());  // an empty directory
  }
  {
    Heard heard;
    ManifestUpdate others(heard, old);
    others.FileReadAs(root, "other", 3, 0x3, {}, At(kThen));
    EXPECT_TRUE(others.NoPathFound());  // another drive's files
  }
  {
    Heard heard;
    ManifestUpdate one(heard, old);
    one.FileReadAs(Below(root, "sub"), "b", 5, 0x5, {}, At(kLater));
    EXPECT_FALSE(one.NoPathFound());  // one path there, edited
  }
  {
    Heard heard;
    ManifestUpdate unreadable(heard, old);
    unreadable.Unreadable(root, "a", false, EACCES);
    EXPECT_FALSE(unreadable.NoPathFound());  // there, if unreadable
  }
  Heard heard;
  const Manifest none = ManifestOf({});
  const ManifestUpdate empty(heard, none);
  EXPECT_FALSE(empty.NoPathFound());  // a manifest of nothing lacks nothing
}

TEST(ManifestUpdate, NamesAreLookedUpEscapedAsTheManifestWritesThem) {
  // A name with a newline and one that begins with ";": a manifest's lines
  // hold them escaped, and the update finds them so.
  std::string escapedNewline;
  AppendFirstName(escapedNewline, "a\nb");
  std::string escapedSemicolon;
  AppendFirstName(escapedSemicolon, ";c");
  ASSERT_NE(escapedNewline, "a\nb");
  ASSERT_NE(escapedSemicolon, ";c");
  const Manifest old = ManifestOf({{escapedNewline, 1, 0x1, kThen}, {escapedSemicolon, 2, 0x2, kThen}});
  Heard heard;
  ManifestUpdate update(heard, old);
  EXPECT_TRUE(update.Known(Root(), "a\nb", 1, At(kThen)).has_value());
  EXPECT_TRUE(update.Known(Root(), ";c", 2, At(kThen)).has_value());
  update.FileReadAs(Root(), "a\nb", 1, 0x1, {}, At(kThen));
  update.FileReadAs(Root(), ";c", 2, 0x2, {}, At(kThen));
  const ManifestChanges changes = update.Finish();
  EXPECT_TRUE(changes.removed.empty());
  EXPECT_EQ(changes.unchanged, 2U);
}

}  // namespace
}  // namespace pelorin
