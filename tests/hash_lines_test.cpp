// Each file's strong hash in the lines pelorin-scan writes, from text
// alone: a list of sums in the coreutils form with its escape, a manifest's
// comment line of the hash, and a manifest with hashes read back, or
// refused naming its line. No file system: the hashes are given.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "crc32.h"
#include "digest.h"
#include "digest_text.h"
#include "file_records.h"
#include "file_time.h"
#include "manifest.h"
#include "manifest_reader.h"
#include "name_path.h"
#include "sums_writer.h"

namespace pelorin {
namespace {

std::shared_ptr<const NameNode> Root() { return std::make_shared<const NameNode>(NameNode{nullptr, "."}); }
std::shared_ptr<const NameNode> Below(const std::shared_ptr<const NameNode>& parent, const char* name) {
  return std::make_shared<const NameNode>(NameNode{parent, name});
}

// A value of `algorithm` whose bytes are `seed`, `seed` + 1, ... (the
// lines carry any value alike).
Digest DigestOf(HashAlgorithm algorithm, std::uint8_t seed) {
  Digest digest;
  digest.algorithm = algorithm;
  for (std::size_t i = 0; i < DigestSize(algorithm); ++i) digest.bytes[i] = static_cast<std::uint8_t>(seed + i);
  return digest;
}

std::string Hex(const Digest& digest) {
  std::string hex;
  AppendDigestHex(hex, digest);
  return hex;
}

constexpr FileTime kThen{1'767'323'045, 123'456'789};
FileVersion At(FileTime modified) { return {modified, {modified.seconds + 1, 0}, 2049, 77}; }

TEST(HashLines, HexIsLowerCaseAndReadBackInEitherCase) {
  const Digest digest = DigestOf(HashAlgorithm::kSha256, 0xF0);
  const std::string hex = Hex(digest);
  EXPECT_EQ(hex.substr(0, 8), "f0f1f2f3");
  EXPECT_EQ(hex.size(), 64u);
  EXPECT_EQ(ParseDigestHex(hex, HashAlgorithm::kSha256), digest);
  std::string upper = hex;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(ParseDigestHex(upper, HashAlgorithm::kSha256), digest);
  // A digit short, one too many, a digit that is none, another length's.
  EXPECT_FALSE(ParseDigestHex(hex.substr(1), HashAlgorithm::kSha256));
  EXPECT_FALSE(ParseDigestHex(hex + "0", HashAlgorithm::kSha256));
  EXPECT_FALSE(ParseDigestHex("g" + hex.substr(1), HashAlgorithm::kSha256));
  EXPECT_FALSE(ParseDigestHex(hex, HashAlgorithm::kSha512));
  EXPECT_FALSE(ParseDigestHex("", HashAlgorithm::kNone));
}

// The coreutils form: "HEX  PATH"; a path with a backslash or a newline
// has them escaped and its line marked by a leading backslash, and so has
// one with a carriage return, which sha256sum escapes and b3sum keeps as it
// is. Every other byte stays as it is, spaces, dashes, stars and bytes that
// are no UTF-8.
TEST(HashLines, ASumsLineEscapesNamesAsEachAlgorithmsOwnToolDoes) {
  const Digest blake3 = DigestOf(HashAlgorithm::kBlake3, 1);
  const Digest sha256 = DigestOf(HashAlgorithm::kSha256, 1);
  const std::string b = Hex(blake3);
  const std::string s = Hex(sha256);
  const struct {
    std::string_view path;
    std::string blake3;
    std::string sha256;
  } cases[] = {
      {"a/b c.txt", b + "  a/b c.txt\n", s + "  a/b c.txt\n"},
      {"-n", b + "  -n\n", s + "  -n\n"},
      {" lead and trail ", b + "   lead and trail \n", s + "   lead and trail \n"},
      {"*star", b + "  *star\n", s + "  *star\n"},
      {"latin\xe9", b + "  latin\xe9\n", s + "  latin\xe9\n"},
      {"carriage\rreturn\r", b + "  carriage\rreturn\r\n", "\\" + s + "  carriage\\rreturn\\r\n"},
      {"back\\slash", "\\" + b + "  back\\\\slash\n", "\\" + s + "  back\\\\slash\n"},
      {"new\nline", "\\" + b + "  new\\nline\n", "\\" + s + "  new\\nline\n"},
      {"dir\\/\n\\n\r", "\\" + b + "  dir\\\\/\\n\\\\n\r\n", "\\" + s + "  dir\\\\/\\n\\\\n\\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path));
    std::string line;
    AppendSumsLine(line, c.path, blake3);
    EXPECT_EQ(line, c.blake3);
    line.clear();
    AppendSumsLine(line, c.path, sha256);
    EXPECT_EQ(line, c.sha256);
  }
}

// A list's lines made ahead: the path of the names as they are, joined by
// "/"; a file without the hash asked for is made into no line.
TEST(HashLines, ASumsListsLinesAreMadeAheadFromTheNamesAsTheyAre) {
  const auto dir = Below(Below(Root(), ";semi\\colon"), "new\nline");
  const SumsWriter writer(HashAlgorithm::kSha256);
  const std::unique_ptr<RecordPreparer> preparer = writer.Preparer();
  ASSERT_NE(preparer, nullptr);
  const Digest digest = DigestOf(HashAlgorithm::kSha256, 9);
  PreparedRecord record;
  preparer->Prepare(dir, "f", 3, 0xABCDEF01, digest, At(kThen), record);
  ASSERT_TRUE(record.made);
  EXPECT_EQ(record.text, "\\" + Hex(digest) + "  ;semi\\\\colon/new\\nline/f\n");
  // A path that is not UTF-8 has its line, marked for b3sum's sake in a
  // BLAKE3 list alone; one of other letters is UTF-8 all the same.
  const struct {
    HashAlgorithm algorithm;
    const char* name;
    bool marked;
  } lists[] = {{HashAlgorithm::kBlake3, "latin\xe9", true},
               {HashAlgorithm::kBlake3, "caf\xc3\xa9 \xe2\x82\xac", false},
               {HashAlgorithm::kBlake3, "plain", false},
               {HashAlgorithm::kSha256, "latin\xe9", false}};
  for (const auto& list : lists) {
    SCOPED_TRACE(list.name);
    const SumsWriter of(list.algorithm);
    PreparedRecord made;
    of.Preparer()->Prepare(Root(), list.name, 1, 1, DigestOf(list.algorithm, 0), At(kThen), made);
    ASSERT_TRUE(made.made);
    EXPECT_EQ(made.text, Hex(DigestOf(list.algorithm, 0)) + "  " + list.name + "\n");
    EXPECT_EQ(made.tag != 0, list.marked);
  }
  for (const Digest& wrong : {Digest{}, DigestOf(HashAlgorithm::kBlake3, 9)}) {
    PreparedRecord unhashed;
    preparer->Prepare(dir, "f", 3, 0xABCDEF01, wrong, At(kThen), unhashed);
    ASSERT_TRUE(unhashed.made);
    EXPECT_TRUE(unhashed.text.empty());
    EXPECT_NE(unhashed.tag, 0u);
  }
}

// A manifest's lines of a file with its hash: its size and time, then the
// hash on a comment line of its own, then "PATH CRC". Without the hash the
// manifest keeps, the file is made into its path alone, for the manifest
// to be refused with it.
TEST(HashLines, AManifestKeepsEachFilesHashOnACommentLineOfItsOwn) {
  const auto photos = Below(Root(), "photos");
  for (const HashAlgorithm algorithm : {HashAlgorithm::kMd5, HashAlgorithm::kSha1, HashAlgorithm::kSha256,
                                        HashAlgorithm::kSha512, HashAlgorithm::kBlake3}) {
    SCOPED_TRACE(std::string(NameOf(algorithm)));
    const ManifestWriter writer(algorithm);
    const std::unique_ptr<RecordPreparer> preparer = writer.Preparer();
    ASSERT_NE(preparer, nullptr);
    const Digest digest = DigestOf(algorithm, 0xA0);
    PreparedRecord record;
    preparer->Prepare(photos, "a.jpg", 1000, 0xDEADBEEF, digest, At(kThen), record);
    ASSERT_TRUE(record.made);
    EXPECT_EQ(record.text, "; 1000 " + *FormatFileTime(kThen) + "\n; " + std::string(NameOf(algorithm)) + ":" +
                               Hex(digest) + "\nphotos/a.jpg DEADBEEF\n");
    PreparedRecord unhashed;
    preparer->Prepare(photos, "a.jpg", 1000, 0xDEADBEEF, Digest{}, At(kThen), unhashed);
    ASSERT_TRUE(unhashed.made);
    EXPECT_EQ(unhashed.text, "photos/a.jpg");
  }
  // A manifest of no hash has no hash line, and refuses a file with one.
  const ManifestWriter plain;
  PreparedRecord record;
  plain.Preparer()->Prepare(photos, "a.jpg", 1, 2, Digest{}, At(kThen), record);
  EXPECT_EQ(record.text, "; 1 " + *FormatFileTime(kThen) + "\nphotos/a.jpg 00000002\n");
  PreparedRecord hashed;
  plain.Preparer()->Prepare(photos, "a.jpg", 1, 2, DigestOf(HashAlgorithm::kSha256, 0), At(kThen), hashed);
  EXPECT_EQ(hashed.text, "photos/a.jpg");
}

// A whole manifest of `files` (each given by its lines) and any `extra`
// lines after them, as the writer ends one: the drive's CRC and bytes from
// the files', and the check of every line.
struct Listed {
  std::string path;
  std::uint64_t size;
  std::uint32_t crc;
  Digest digest;
};

std::string Sealed(std::string_view head, const std::vector<Listed>& files, std::string_view extra = "") {
  std::string text = "; pelorin-scan 0.1.0, files in name order\n" + std::string(kCheckedHeading) + "\n";
  text += head;
  std::uint32_t crc = 0;
  std::uint64_t bytes = 0;
  for (const Listed& file : files) {
    EXPECT_TRUE(AppendFileLines(text, file.path, file.size, file.crc, kThen, file.digest));
    crc = CombineCrc(crc, file.crc, file.size);
    bytes += file.size;
  }
  text += extra;
  text += "; drive " + FormatCrc(crc) + " " + std::to_string(bytes) + "\n";
  const std::uint32_t check = UpdateCrc(kCrcPreset, reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  return text + std::string(kCheckLine) + FormatCrc(check ^ kCrcPreset) + "\n";
}

TEST(HashLines, AManifestsHashesAreReadBackInTheEntriesOrder) {
  for (const HashAlgorithm algorithm : {HashAlgorithm::kSha256, HashAlgorithm::kBlake3, HashAlgorithm::kSha512}) {
    SCOPED_TRACE(std::string(NameOf(algorithm)));
    const std::vector<Listed> files = {{"a", 3, 0x11111111, DigestOf(algorithm, 1)},
                                       {"dir/b c", 0, 0, DigestOf(algorithm, 2)},
                                       {"z", 9, 0x22222222, DigestOf(algorithm, 3)}};
    const std::string head = std::string(kHashLine) + std::string(NameOf(algorithm)) + "\n; exclude: *.tmp\n";
    const auto read = ParseManifest(Sealed(head, files), "m.sfv");
    ASSERT_TRUE(std::holds_alternative<Manifest>(read)) << std::get<std::string>(read);
    const Manifest& manifest = std::get<Manifest>(read);
    EXPECT_EQ(manifest.hash, algorithm);
    ASSERT_EQ(manifest.entries.size(), files.size());
    EXPECT_EQ(manifest.digests.size(), files.size() * DigestSize(algorithm));
    for (std::size_t i = 0; i < files.size(); ++i) {
      EXPECT_EQ(manifest.PathOf(manifest.entries[i]), files[i].path);
      EXPECT_EQ(manifest.entries[i].crc, files[i].crc);
      EXPECT_EQ(manifest.DigestOf(i), files[i].digest);
    }
    EXPECT_EQ(manifest.exclusions, std::vector<std::string>{"*.tmp"});
  }
  // A manifest without hashes has none, as before; so has one that names a
  // hash and lists no file.
  const auto plain = ParseManifest(Sealed("", {{"a", 1, 5, Digest{}}}), "m.sfv");
  ASSERT_TRUE(std::holds_alternative<Manifest>(plain));
  EXPECT_EQ(std::get<Manifest>(plain).hash, HashAlgorithm::kNone);
  EXPECT_TRUE(std::get<Manifest>(plain).DigestOf(0).Empty());
  const auto empty = ParseManifest(Sealed("; hash: blake3\n", {}), "m.sfv");
  ASSERT_TRUE(std::holds_alternative<Manifest>(empty));
  EXPECT_EQ(std::get<Manifest>(empty).hash, HashAlgorithm::kBlake3);
}

// Where a manifest names a hash, every file's lines must carry one of it:
// otherwise the manifest is refused, naming the line, before anything is
// read.
TEST(HashLines, AManifestWhoseFilesLackItsHashIsRefusedNamingTheLine) {
  const Digest sha = DigestOf(HashAlgorithm::kSha256, 7);
  const std::string hex = Hex(sha);
  const std::vector<Listed> two = {{"a", 1, 1, sha}, {"b", 2, 2, sha}};
  const std::vector<Listed> oneBare = {{"a", 1, 1, sha}, {"b", 2, 2, Digest{}}};
  const struct {
    const char* what;
    std::string text;
    std::string message;
  } cases[] = {
      {"a file without its hash", Sealed("; hash: sha256\n", oneBare), "m.sfv:8: no sha256 hash before it"},
      {"every file without", Sealed("; hash: sha256\n", {{"a", 1, 1, Digest{}}}), "m.sfv:5: no sha256 hash before it"},
      {"another algorithm's", Sealed("; hash: sha256\n", {{"a", 1, 1, DigestOf(HashAlgorithm::kBlake3, 7)}}),
       "m.sfv:6: no sha256 hash before it"},
      {"a digit short",
       Sealed("; hash: sha256\n", {},
              "; 1 " + *FormatFileTime(kThen) + "\n; sha256:" + hex.substr(1) + "\na 00000001\n"),
       "m.sfv:5: not a sha256 hash of 64 hexadecimal digits"},
      {"a hash before the size", Sealed("; hash: sha256\n", {}, "; sha256:" + hex + "\n"),
       "m.sfv:4: a hash with no size and time before it"},
      {"two hashes of one file",
       Sealed("; hash: sha256\n", {},
              "; 1 " + *FormatFileTime(kThen) + "\n; sha256:" + hex + "\n; sha256:" + hex + "\na 00000001\n"),
       "m.sfv:6: a hash with no size and time before it"},
      {"a hash named after the files", Sealed("", two, "; hash: sha256\n"), "m.sfv:9: a hash named after the files"},
      {"a hash named twice", Sealed("; hash: sha256\n; hash: sha256\n", two), "m.sfv:4: a second hash named"},
      {"an unknown hash", Sealed("; hash: crc64\n", two), "m.sfv:3: not a hash pelorin-scan knows"},
      {"an edited hash",
       [&] {
         std::string text = Sealed("; hash: sha256\n", two);
         text[text.find(hex)] = hex[0] == 'f' ? 'e' : 'f';
         return text;
       }(),
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto read = ParseManifest(c.text, "m.sfv");
    ASSERT_TRUE(std::holds_alternative<std::string>(read));
    if (!c.message.empty()) {
      EXPECT_EQ(std::get<std::string>(read), c.message);
    } else {  // the check of every line tells it
      EXPECT_TRUE(std::get<std::string>(read).starts_with("m.sfv: damaged or edited: its lines give the check"))
          << std::get<std::string>(read);
    }
  }
}

}  // namespace
}  // namespace pelorin
