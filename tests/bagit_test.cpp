// A bag's manifests read from text alone, each refusal naming its line, and
// a bag judged from what its check found: valid only where every file
// listed matches, no payload file is unlisted and Payload-Oxum holds.
#include "bagit.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "check.h"
#include "escape_name.h"
#include "spelled_digest.h"

namespace pelorin {
namespace {

// Keeps the entries' order, so comparing the result also checks that the manifest's lines stay in
// sequence.
std::vector<std::string> PathsOf(const Manifest& manifest) {
  std::vector<std::string> paths;
  for (const Manifest::Entry& entry : manifest.entries) paths.emplace_back(manifest.PathOf(entry));
  return paths;
}

TEST(Bag, AManifestsLinesAreItsHashesAndPercentDecodedPaths) {
  const std::string h = Hex(64);
  // Three separators (two spaces, a tab, one space), both line endings and a blank last line,
  // which adds no entry.
  const std::string text = h + "  data/a\n" + h + "\tdata/with space\r\n" + h + " data/line%0Afeed%0d%25%41\n\n";
  const auto read = ParseBagManifest(text, "manifest-sha256.txt", HashAlgorithm::kSha256, true);
  ASSERT_TRUE(std::holds_alternative<Manifest>(read)) << std::get<std::string>(read);
  const Manifest& manifest = std::get<Manifest>(read);
  // Only %0A, %0d and %25 are decoded, in either case of the hex digits. %25%41 becomes a percent
  // sign followed by %41 as it stood, hence "%%41". The manifest holds the result in EscapeName's
  // form, so the expected path goes through it too.
  EXPECT_EQ(PathsOf(manifest),
            (std::vector<std::string>{"data/a", "data/with space", "data/" + EscapeName("line\nfeed\r%%41")}));
  EXPECT_EQ(manifest.hash, HashAlgorithm::kSha256);
  // Entries count from 0: this is the third line's digest.
  EXPECT_EQ(manifest.DigestOf(2), DigestOf(HashAlgorithm::kSha256, h));
  EXPECT_EQ(manifest.format, "bagit");
  // The last argument says whether the lines are payload files. With false, paths outside data/
  // are taken, which a payload manifest refuses.
  const auto tags =
      ParseBagManifest(h + " bagit.txt\n" + h + " meta/x\n", "tagmanifest-sha256.txt", HashAlgorithm::kSha256, false);
  ASSERT_TRUE(std::holds_alternative<Manifest>(tags));
  EXPECT_EQ(PathsOf(std::get<Manifest>(tags)), (std::vector<std::string>{"bagit.txt", "meta/x"}));
}

TEST(Bag, ALineThatIsNoHashAndPathIsRefusedNamingItsLine) {
  const std::string h = Hex(32);
  struct Case {
    std::string text;
    bool payload;
    std::string message;
  };
  // Lines count from 1, and a good first line does not hide a bad second. Some cases fix which
  // refusal wins: "xyz" is told as not hexadecimal rather than too short, and /etc/passwd as
  // outside the root rather than outside data/. data//a counts as data/a, so it is a duplicate.
  // The NUL case gives its length, 7, because a string made from the bare literal would stop after
  // the 6 characters before the NUL.
  const std::vector<Case> cases = {
      {h + " data/a\n" + h + "\n", true, "m.txt:2: not a hash and a path"},
      {h.substr(1) + " data/a\n", true, "m.txt:1: a hash of 31 hexadecimal digits, where md5's has 32"},
      {"xyz data/a\n", true, "m.txt:1: not a hash of hexadecimal digits: xyz"},
      {h + " a\n", true, "m.txt:1: a payload file outside data/: a"},
      {h + " data/../../etc/passwd\n", true, "m.txt:1: a path outside the root: data/../../etc/passwd"},
      {h + " /etc/passwd\n", true, "m.txt:1: a path outside the root: /etc/passwd"},
      {h + " data/a\n" + h + " data//a\n", true, "m.txt:2: listed twice: data/a"},
      {h + " data/a\n", false, "m.txt:1: a tag file inside data/: data/a"},
      {h + std::string(" data/\0", 7) + "\n", true, "m.txt:1: a NUL byte, which no name holds"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto read = ParseBagManifest(c.text, "m.txt", HashAlgorithm::kMd5, c.payload);
    // A refusal is the variant's string. Asserted, since std::get on a Manifest would throw.
    ASSERT_TRUE(std::holds_alternative<std::string>(read));
    EXPECT_EQ(std::get<std::string>(read), c.message);
  }
}

// The check of a bag's files: a file outside data/ it does not list (a tag
// file) is none of its business; one inside is new, and a difference.
TEST(Bag, ABagIsValidOnlyWhereEveryFileMatchesNoneIsUnlistedAndTheOxumHolds) {
  const std::string one = Hex(64, 'a');
  const std::string two = Hex(64, 'b');
  auto read =
      ParseBagManifest(one + " data/a\n" + two + " data/sub/b\n", "manifest-sha256.txt", HashAlgorithm::kSha256, true);
  ASSERT_TRUE(std::holds_alternative<Manifest>(read));
  Bag bag;
  bag.version = "1.0";
  bag.checked = "manifest-sha256.txt";
  bag.manifest = std::get<Manifest>(std::move(read));
  // The bag is put together by hand, so the test sets these two itself: together they make an
  // unlisted file a difference, but only below data/.
  bag.manifest.namesEveryFile = true;
  bag.manifest.everyFileBelow = "data/";
  // Bytes, a dot, then the number of files: 5 + 3 bytes in data/a and data/sub/b give 8.2.
  bag.oxum = "8.2";
  struct Found {
    std::string path;
    std::uint64_t size;
    std::string hex;
  };
  // The tag files' 55 and 20 bytes must stay out of the payload's sum, or the valid case would not
  // match 8.2.
  const std::vector<Found> clean = {
      {"bagit.txt", 55, one}, {"data/a", 5, one}, {"data/sub/b", 3, two}, {"bag-info.txt", 20, two}};
  struct Case {
    const char* what;
    std::vector<Found> found;
    bool valid;
    std::vector<std::string> problems;
    std::vector<std::string> changed, missing, added;
  };
  // The corrupt file keeps its size, so the Oxum still holds and only the hash tells. The extra
  // file is empty, so only the count moves, from 8.2 to 8.3. In the last case both hashes match,
  // and the sum 6 + 3 = 9 alone makes the bag invalid.
  const std::vector<Case> cases = {
      {"valid", clean, true, {}, {}, {}, {}},
      {"a corrupt file", {{"data/a", 5, two}, {"data/sub/b", 3, two}}, false, {}, {"data/a"}, {}, {}},
      {"a missing file",
       {{"data/a", 5, one}},
       false,
       {"Payload-Oxum 8.2, where the payload found is 5.1"},
       {},
       {"data/sub/b"},
       {}},
      {"an extra payload file",
       {{"data/a", 5, one}, {"data/sub/b", 3, two}, {"data/extra", 0, one}},
       false,
       {"Payload-Oxum 8.2, where the payload found is 8.3"},
       {},
       {},
       {"data/extra"}},
      {"the Oxum wrong",
       {{"data/a", 6, one}, {"data/sub/b", 3, two}},
       false,
       {"Payload-Oxum 8.2, where the payload found is 9.2"},
       {},
       {},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new check for each case, so that no file found in one counts in the next. Finish comes
    // after the last Found, as a file not yet reported would be missing.
    ManifestCheck check(bag.manifest);
    for (const Found& file : c.found)
      check.Found(file.path, file.size, 0, Manifest::kNoTime, DigestOf(HashAlgorithm::kSha256, file.hex));
    const Differences differences = check.Finish(0, 0);
    EXPECT_EQ(differences.changed, c.changed);
    EXPECT_EQ(differences.missing, c.missing);
    EXPECT_EQ(differences.added, c.added);
    // The verdict is given only the bag and the differences, so the sizes and count found reach it
    // through the latter.
    const BagVerdict verdict = JudgeBag(bag, differences);
    EXPECT_EQ(verdict.valid, c.valid);
    // Changed, missing and added files make a bag invalid without a line here; the corrupt file's
    // case expects none.
    EXPECT_EQ(verdict.problems, c.problems);
  }
  // What the tag files told makes it invalid whatever its files.
  bag.problems.emplace_back("manifest-md5.txt lists data/c, which manifest-sha256.txt does not");
  // The same files passed as valid above, so the problem just added is the one thing that can turn
  // the verdict. It is added after the loop because the cases share this bag.
  ManifestCheck check(bag.manifest);
  for (const Found& file : clean)
    check.Found(file.path, file.size, 0, Manifest::kNoTime, DigestOf(HashAlgorithm::kSha256, file.hex));
  EXPECT_FALSE(JudgeBag(bag, check.Finish(0, 0)).valid);
}

}  // namespace
}  // namespace pelorin
