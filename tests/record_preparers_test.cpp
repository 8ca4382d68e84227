// Records made ahead of their turn, on threads beside the scan: a check's
// verdicts and a manifest's lines the same as made in turn. No file system.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "check.h"
#include "file_records.h"
#include "file_time.h"
#include "manifest.h"
#include "manifest_reader.h"
#include "name_nodes.h"
#include "name_path.h"

namespace pelorin {
namespace {

using test::At;
using test::Below;
using test::Root;

constexpr std::int64_t kYear10000 = 253'402'300'800;  // past what four digits of year hold

// A file as a scan tells of it, or as a manifest lists it (by its path
// alone, then, as `name`).
struct Told {
  std::string name;
  std::uint64_t size = 0;
  std::uint32_t crc = 0;
  FileTime modified;
  std::shared_ptr<const NameNode> directory;
};

// A manifest of files, indexed as read.
Manifest ManifestOf(const std::vector<Told>& entries, std::vector<std::string> lacking) {
  Manifest manifest;
  for (const Told& file : entries) {
    const std::string& path = file.name;
    Manifest::Entry entry;
    entry.pathStart = manifest.paths.size();
    entry.pathLength = static_cast<std::uint32_t>(path.size());
    entry.size = file.size;
    entry.crc = file.crc;
    entry.modified = file.modified;
    manifest.paths.insert(manifest.paths.end(), path.begin(), path.end());
    manifest.entries.push_back(entry);
  }
  manifest.complete = lacking.empty();
  for (std::string& path : lacking) manifest.lacking.insert(std::move(path));
  EXPECT_FALSE(manifest.Index().has_value());
  return manifest;
}

void ExpectSame(const Differences& made, const Differences& inTurn) {
  EXPECT_EQ(made.damaged, inTurn.damaged);
  EXPECT_EQ(made.modified, inTurn.modified);
  EXPECT_EQ(made.changed, inTurn.changed);
  ASSERT_EQ(made.moved.size(), inTurn.moved.size());
  for (std::size_t i = 0; i < made.moved.size(); ++i) {
    EXPECT_EQ(made.moved[i].from, inTurn.moved[i].from);
    EXPECT_EQ(made.moved[i].to, inTurn.moved[i].to);
  }
  EXPECT_EQ(made.missing, inTurn.missing);
  EXPECT_EQ(made.added, inTurn.added);
  EXPECT_EQ(made.unchecked, inTurn.unchecked);
  EXPECT_EQ(made.files, inTurn.files);
  EXPECT_EQ(made.otherForm, inTurn.otherForm);
  EXPECT_EQ(made.sameOrder, inTurn.sameOrder);
  EXPECT_EQ(made.noPathInCommon, inTurn.noPathInCommon);
}

// Every verdict a check gives, its files' records made on another thread
// before any is taken in turn: the manifest is only read there, and what
// depends on the files found before (a path found twice) is decided in turn.
TEST(RecordPreparers, ACheckMadeAheadGivesTheVerdictsOfOneMadeInTurn) {
  const auto root = Root();
  const auto dir = Below(root, "dir");
  const auto gone = Below(root, "gone");
  const auto elsewhere = Below(root, "elsewhere");
  const FileTime then{1'767'323'045, 123'456'789};
  const FileTime later{1'767'400'000, 0};
  const Manifest manifest = ManifestOf(
      {
          {"same", 10, 0x11111111, then, nullptr},
          {"dir/damaged", 20, 0x22222222, then, nullptr},
          {"dir/modified", 30, 0x33333333, then, nullptr},
          {"dir/changed", 40, 0x44444444, Manifest::kNoTime, nullptr},
          {"dir/moved from", 50, 0x55555555, then, nullptr},
          {"dir/missing", 60, 0x66666666, then, nullptr},
          {"\\x3Bsemicolon", 1, 0x77777777, then, nullptr},
      },
      {"gone"});
  const std::vector<Told> found = {
      {"same", 10, 0x11111111, later, root},          // its bytes: the same, whatever the time
      {"damaged", 20, 0x2222222F, then, dir},         // other bytes, the same time
      {"modified", 31, 0x33333333, later, dir},       // other bytes, a time moved
      {"changed", 40, 0x4444444F, then, dir},         // the manifest gives no time
      {"moved to", 50, 0x55555555, then, elsewhere},  // the bytes of one missing
      {"new", 5, 0x12345678, then, dir},
      {"unread", 5, 0x12345678, then, gone},   // where the manifest's own scan could not read
      {"damaged", 20, 0x22222222, then, dir},  // a path found twice: the second is new
      {";semicolon", 1, 0x77777777, then, root},
  };

  ManifestCheck inTurn(manifest);
  for (const Told& file : found)
    inTurn.FileReadAs(file.directory, file.name, file.size, file.crc, Digest{}, At(file.modified));

  ManifestCheck made(manifest);
  std::vector<PreparedRecord> records(found.size());
  std::thread([&] {
    const std::unique_ptr<RecordPreparer> preparer = made.Preparer();
    ASSERT_NE(preparer, nullptr);
    for (std::size_t i = 0; i < found.size(); ++i)
      preparer->Prepare(found[i].directory, found[i].name, found[i].size, found[i].crc, Digest{}, At(found[i].modified),
                        records[i]);
  }).join();
  for (std::size_t i = 0; i < found.size(); ++i) {
    ASSERT_TRUE(records[i].made) << found[i].name;
    made.FilePrepared(found[i].directory, found[i].name, found[i].size, found[i].crc, Digest{}, At(found[i].modified),
                      records[i]);
  }

  const Differences differences = made.Finish(0, 0);
  EXPECT_EQ(differences.damaged, std::vector<std::string>{"dir/damaged"});
  EXPECT_EQ(differences.modified, std::vector<std::string>{"dir/modified"});
  EXPECT_EQ(differences.changed, std::vector<std::string>{"dir/changed"});
  ASSERT_EQ(differences.moved.size(), 1u);
  EXPECT_EQ(differences.moved[0].from, "dir/moved from");
  EXPECT_EQ(differences.moved[0].to, "elsewhere/moved to");
  EXPECT_EQ(differences.missing, std::vector<std::string>{"dir/missing"});
  EXPECT_EQ(differences.added, (std::vector<std::string>{"dir/new", "dir/damaged"}));
  EXPECT_EQ(differences.unchecked, std::vector<std::string>{"gone/unread"});
  ExpectSame(differences, inTurn.Finish(0, 0));
}

// A manifest's two lines of a file, made ahead: its size and time, then
// its path, escaped as the manifest escapes paths, and CRC. A time no
// manifest can hold is made into the path alone, for the manifest to be
// refused with it.
TEST(RecordPreparers, AManifestsLinesAreMadeAheadWithEachPathEscaped) {
  const auto root = Root();
  const auto photos = Below(Below(root, "photos"), "2026");
  const FileTime then{1'767'323'045, 123'456'789};
  const ManifestWriter writer;
  const std::unique_ptr<RecordPreparer> preparer = writer.Preparer();
  ASSERT_NE(preparer, nullptr);
  const struct {
    std::shared_ptr<const NameNode> directory;
    const char* name;
    std::uint64_t size;
    std::uint32_t crc;
    FileTime modified;
    std::string path;
  } cases[] = {
      {photos, "a b.jpg", 1000, 0xDEADBEEF, then, "photos/2026/a b.jpg"},
      {root, ";first", 0, 0, then, "\\x3Bfirst"},  // a leading ";" would make a comment
      {photos, ";not first", 18'446'744'073'709'551'615u, 0x0000000F, {0, 0}, "photos/2026/;not first"},
      {photos, "line\nbreak", 1, 1, then, "photos/2026/line\\nbreak"},
  };
  for (const auto& file : cases) {
    SCOPED_TRACE(file.path);
    PreparedRecord record;
    preparer->Prepare(file.directory, file.name, file.size, file.crc, Digest{}, At(file.modified), record);
    ASSERT_TRUE(record.made);
    EXPECT_EQ(record.text, "; " + std::to_string(file.size) + " " + *FormatFileTime(file.modified) + "\n" + file.path +
                               " " + FormatCrc(file.crc) + "\n");
  }
  PreparedRecord untimed;
  preparer->Prepare(photos, "far", 1, 1, Digest{}, At({kYear10000, 0}), untimed);
  ASSERT_TRUE(untimed.made);
  EXPECT_EQ(untimed.text, "photos/2026/far");
}

}  // namespace
}  // namespace pelorin
