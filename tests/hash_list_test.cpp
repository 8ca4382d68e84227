// Lists of strong hashes, read from text alone: the coreutils and BSD forms
// line by line, the algorithm told by the line, --hash, the file's name or
// the hash's length, each refusal naming its line; and a check by hash, or
// by CRC and hash, fed the digests a scan would take.
#include "hash_list.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

#include "check.h"
#include "crc32.h"
#include "escape_name.h"
#include "expected_list.h"
#include "manifest_reader.h"
#include "spelled_digest.h"

namespace pelorin {
namespace {

// Tests how checksum-list text becomes a Manifest or a refusal message, and then how a Manifest
// judges the files reported to it. The parsing tests are tables of cases run through Parse, whose
// variant holds one of the two outcomes; EntriesOf flattens a Manifest into tuples so that a whole
// list is compared in one step. The checking tests build a ManifestCheck from a parsed list, call
// Found once for each file a scan would report, and read the sorted outcome from Finish. The last
// test also sets two manifests against each other through Compare.
std::string Lower(std::string text) {
  // Works on the by-value copy, so the caller's string stays as it was. Only ASCII A to Z move:
  // 'B' is 66 - 65 + 97 = 98, 'b'. Digits and other bytes pass unchanged, whatever the locale.
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

std::string HexOf(const Digest& digest) {
  std::string hex;
  for (const std::uint8_t byte : digest.Value()) {
    // The high four bits come first: 0xA5 gives index 10, 'a', then index 5, '5'. Swapping the two
    // lines would reverse each pair of digits and no comparison below would hold.
    hex += "0123456789abcdef"[byte >> 4];
    hex += "0123456789abcdef"[byte & 15];
  }
  return hex;
}

// (path, hash in lower-case hex, line) of each entry, in order.
using Entries = std::vector<std::tuple<std::string, std::string, std::uint32_t>>;

// One index serves both the entry and its digest, so a digest stored out of step with its entry
// shows as a wrong hash beside the right path. Paths are copied into strings, and the tuples stay
// valid without the manifest.
Entries EntriesOf(const Manifest& manifest) {
  Entries entries;
  for (std::size_t i = 0; i < manifest.entries.size(); ++i)
    entries.emplace_back(std::string(manifest.PathOf(manifest.entries[i])), HexOf(manifest.DigestOf(i)),
                         manifest.entries[i].line);
  return entries;
}

// The string alternative is the refusal message. Leaving out the algorithm passes kNone, which in
// these tables is a list read without --hash.
std::variant<Manifest, std::string> Parse(std::string_view text, const std::string& file,
                                          HashAlgorithm given = HashAlgorithm::kNone) {
  return ParseExpectedList(text, file, given);
}

// The three hashes use different letters as well as different lengths, so a hash taken from the
// wrong place cannot pass for the right one. 64 digits is the length sha256 and BLAKE3 share,
// which is why that length appears with no hint, with a telling file name, with --hash and with a
// tag.
TEST(HashList, ListsOfTheCoreutilsAndBsdFormsAreReadAsTheirNamesAndHashes) {
  const std::string sha1 = Hex(40, 'b');
  const std::string sha256 = Hex(64, 'c');
  const std::string sha512 = Hex(128, 'd');
  struct Case {
    const char* what;
    std::string file;
    HashAlgorithm given;
    std::string text;
    // Paths holding a backslash or a control character are expected in the form EscapeName gives
    // them, whether the list escaped them or not. Lines are counted in the raw text from 1, blank
    // ones and comments included: the CRLF case has a comment, a blank line, then its entry at 3.
    Entries entries;
    HashAlgorithm algorithm;
    std::string_view format;
    // True just for the first case, where 64 digits in list.txt come with no tag, no --hash and no
    // telling name. Lists of 40 or 128 digits expect false even with nothing else to go by.
    bool byLength;
  };
  const std::vector<Case> cases = {
      {"sha256sum's lines, told by their length",
       "list.txt",
       HashAlgorithm::kNone,
       sha256 + "  a\n" + sha256 + "  sub/with space \n",
       {{"a", sha256, 1}, {"sub/with space ", sha256, 2}},
       HashAlgorithm::kSha256,
       "sha256sum",
       true},
      {"escaped names: a backslash, a line feed, a carriage return",
       "list.txt",
       HashAlgorithm::kNone,
       "\\" + sha1 + "  a\\\\b\n\\" + sha1 + "  n\\nl\n\\" + sha1 + "  c\\rr\n",
       {{EscapeName("a\\b"), sha1, 1}, {EscapeName("n\nl"), sha1, 2}, {EscapeName("c\rr"), sha1, 3}},
       HashAlgorithm::kSha1,
       "sha1sum",
       false},
      {"unescaped, a backslash is the name's own byte, never a separator",
       "list.txt",
       HashAlgorithm::kNone,
       sha1 + "  dir\\a\n" + sha1 + "  a\\..\\b\n",
       {{EscapeName("dir\\a"), sha1, 1}, {EscapeName("a\\..\\b"), sha1, 2}},
       HashAlgorithm::kSha1,
       "sha1sum",
       false},
      {"the BSD form, escaped too, a name holding \") = \"",
       "list.txt",
       HashAlgorithm::kNone,
       "SHA512 (sp ace) = " + sha512 + "\n\\SHA512 (a\\\\b) = " + sha512 + "\nSHA512 (x) = y) = " + sha512 + "\n",
       {{"sp ace", sha512, 1}, {EscapeName("a\\b"), sha512, 2}, {"x) = y", sha512, 3}},
       HashAlgorithm::kSha512,
       "bsd",
       false},
      {"CRLF, a byte order mark, comments, blank lines, leading blanks",
       "list.txt",
       HashAlgorithm::kNone,
       "\xEF\xBB\xBF# made on Windows\r\n\r\n  " + sha512 + " *x\r\n",
       {{"x", sha512, 3}},
       HashAlgorithm::kSha512,
       "sha512sum",
       false},
      {"64 digits in a file named for BLAKE3",
       "dir/B3SUMS",
       HashAlgorithm::kNone,
       sha256 + "  a\n",
       {{"a", sha256, 1}},
       HashAlgorithm::kBlake3,
       "b3sum",
       false},
      {"64 digits where --hash says BLAKE3, whatever the name",
       "SHA256SUMS",
       HashAlgorithm::kBlake3,
       sha256 + "  a\n",
       {{"a", sha256, 1}},
       HashAlgorithm::kBlake3,
       "b3sum",
       false},
      {"BLAKE3's tag",
       "list.txt",
       HashAlgorithm::kNone,
       "BLAKE3 (a) = " + sha256 + "\n",
       {{"a", sha256, 1}},
       HashAlgorithm::kBlake3,
       "bsd",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto read = Parse(c.text, c.file, c.given);
    // The streamed std::get runs only when the assertion fails, and then the variant holds the
    // message; on success it would throw.
    ASSERT_TRUE(std::holds_alternative<Manifest>(read)) << std::get<std::string>(read);
    const Manifest& manifest = std::get<Manifest>(read);
    EXPECT_EQ(EntriesOf(manifest), c.entries);
    EXPECT_EQ(manifest.hash, c.algorithm);
    EXPECT_EQ(manifest.format, c.format);
    EXPECT_EQ(manifest.hashByLength, c.byLength);
    // All three flags must be false: a list of bare hashes gives no sizes and no CRCs, and does
    // not claim to name every file.
    EXPECT_FALSE(manifest.sized || manifest.namesEveryFile || manifest.givesCrc);
  }
  // The binary mark and upper-case hex, "./" dropped.
  const std::string upper = "0123456789ABCDEF0123456789ABCDEF";
  auto read = Parse(upper + " *./a\n" + upper + "  ./d/./b\n", "list.md5");
  ASSERT_TRUE(std::holds_alternative<Manifest>(read)) << std::get<std::string>(read);
  // HexOf writes lower case, so the expected hashes go through Lower. Both entries carry the same
  // hash, which is no duplicate: only a repeated path is refused.
  EXPECT_EQ(EntriesOf(std::get<Manifest>(read)), (Entries{{"a", Lower(upper), 1}, {"d/b", Lower(upper), 2}}));
  EXPECT_EQ(std::get<Manifest>(read).hash, HashAlgorithm::kMd5);
}

TEST(HashList, ALineOfNoSuchFormIsRefusedNamingItsLine) {
  const std::string md5 = Hex(32);
  const std::string sha1 = Hex(40);
  struct Case {
    std::string file;
    HashAlgorithm given;
    std::string text;
    // Compared whole, so a change of wording in the parser must be made here too. It opens with
    // the file's name and the offending line; the list that names no file at all has no line to
    // give.
    std::string message;
  };
  // Some inputs need care when edited. The NUL case passes the length 6 (two blanks, b, NUL, c,
  // line feed), since a plain literal would end at the NUL. The escaped share name stands in the
  // text as four backslashes, server, two, share, and unescapes to two and one before the path is
  // judged. "./a" is refused as a repeat of "a" because the "./" is dropped before names are
  // compared.
  const std::vector<Case> cases = {
      {"l.txt", HashAlgorithm::kNone, md5 + "  a\n" + md5 + " a\n",
       "l.txt:2: neither \"HASH  NAME\" nor \"ALG (NAME) = HASH\""},
      {"l.md5", HashAlgorithm::kNone, md5 + "\tb\n", "l.md5:1: neither \"HASH  NAME\" nor \"ALG (NAME) = HASH\""},
      {"l.txt", HashAlgorithm::kNone, "# c\n" + Hex(63) + "  a\n",
       "l.txt:2: a hash of 63 hexadecimal digits, no algorithm's"},
      {"SHA256SUMS", HashAlgorithm::kNone, md5 + "  a\n",
       "SHA256SUMS:1: a hash of 32 hexadecimal digits, where sha256's has 64"},
      {"l.txt", HashAlgorithm::kSha1, md5 + "  a\n", "l.txt:1: a hash of 32 hexadecimal digits, where sha1's has 40"},
      {"l.txt", HashAlgorithm::kNone, md5 + "  a\n" + sha1 + "  b\n",
       "l.txt:2: mixed algorithms in one list: sha1 here, md5 at line 1"},
      {"l.txt", HashAlgorithm::kNone, "MD5 (a) = " + md5 + "\n\nSHA1 (b) = " + sha1 + "\n",
       "l.txt:3: mixed algorithms in one list: sha1 here, md5 at line 1"},
      {"l.txt", HashAlgorithm::kSha256, "MD5 (a) = " + md5 + "\n", "l.txt:1: a md5 hash, where --hash says sha256"},
      {"l.txt", HashAlgorithm::kNone, "MD5 (a) = " + md5 + "x\n",
       "l.txt:1: not a hash of hexadecimal digits: " + md5 + "x"},
      {"l.txt", HashAlgorithm::kNone, "MD5 (a) = \n", "l.txt:1: not a hash of hexadecimal digits: "},
      {"l.txt", HashAlgorithm::kNone, "\\" + md5 + "  a\\qb\n",
       "l.txt:1: a backslash that escapes nothing: " + EscapeName("a\\qb")},
      {"l.txt", HashAlgorithm::kNone, "\\" + md5 + "  a\\\n",
       "l.txt:1: a backslash that escapes nothing: " + EscapeName("a\\")},
      {"l.txt", HashAlgorithm::kNone, md5 + "  a\n" + md5 + "  ../a\n", "l.txt:2: a path outside the root: ../a"},
      {"l.txt", HashAlgorithm::kNone, md5 + "  /etc/passwd\n", "l.txt:1: a path outside the root: /etc/passwd"},
      {"l.txt", HashAlgorithm::kNone, md5 + "  C:x\n", "l.txt:1: a path outside the root: C:x"},
      {"l.txt", HashAlgorithm::kNone, md5 + "  ~/a\n", "l.txt:1: a path outside the root: ~/a"},
      {"l.txt", HashAlgorithm::kNone, "\\" + md5 + "  \\\\\\\\server\\\\share\n",
       "l.txt:1: a path outside the root: " + EscapeName("\\\\server\\share")},
      {"l.txt", HashAlgorithm::kNone, "\\" + md5 + "  a/../\\n\n",
       "l.txt:1: a path outside the root: " + EscapeName("a/../\n")},
      {"l.txt", HashAlgorithm::kNone, md5 + "  dir/\n", "l.txt:1: not a file's path: dir/"},
      {"l.txt", HashAlgorithm::kNone, md5 + "  a\n" + md5 + std::string("  b\0c\n", 6),
       "l.txt:2: a NUL byte, which no name holds"},
      {"l.txt", HashAlgorithm::kNone, md5 + "  a\n" + md5 + "  b\n" + md5 + "  ./a\n", "l.txt:3: listed twice: a"},
      {"l.txt", HashAlgorithm::kNone, "# only a comment\n\n",
       "l.txt: names no file: neither a checksum list nor a manifest"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto read = Parse(c.text, c.file, c.given);
    // A list wrongly accepted must stop the test here, as std::get on the next line would throw.
    ASSERT_TRUE(std::holds_alternative<std::string>(read));
    EXPECT_EQ(std::get<std::string>(read), c.message);
  }
}

TEST(HashList, TheListIsChosenByItsFirstLineItsNameOrHash) {
  const std::string sha256 = Hex(64);
  struct Case {
    std::string file;
    HashAlgorithm given;
    std::string text;
    std::string_view format;  // or the start of the message
  };
  // Blank lines and comments do not count as the first line: a .sfv file opening with either is
  // still read as a hash list when a hash line follows.
  const std::vector<Case> cases = {
      {"a.sfv", HashAlgorithm::kNone, "a 0A1B2C3D\n", "sfv"},
      {"a.sfv", HashAlgorithm::kNone, "\n" + sha256 + "  a\n", "sha256sum"},
      {"a.sfv", HashAlgorithm::kNone, "SHA256 (a) = " + sha256 + "\n", "bsd"},
      {"a.sfv", HashAlgorithm::kNone, "\\" + sha256 + "  a\\\\b\n", "sha256sum"},
      // The name, or --hash, calls for a hash list: no SFV line is read as one.
      {"files.sha256", HashAlgorithm::kNone, "a 0A1B2C3D\n", "files.sha256:1: neither"},
      {"a.sfv", HashAlgorithm::kMd5, "a 0A1B2C3D\n", "a.sfv:1: neither"},
      {"a.sfv", HashAlgorithm::kNone, "# comment\n" + sha256 + "  a\n", "sha256sum"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file + ": " + c.text);
    const auto read = Parse(c.text, c.file, c.given);
    // Both branches catch the wrong outcome. If a list due for refusal were read, its format, say
    // "sfv", would be compared with "files.sha256:1: neither" and fail.
    if (const auto* manifest = std::get_if<Manifest>(&read)) {
      EXPECT_EQ(manifest->format, c.format);
    } else {
      // Only the start is compared; the refusal test above holds the full wording.
      EXPECT_TRUE(std::get<std::string>(read).starts_with(c.format)) << std::get<std::string>(read);
    }
  }
}

// Case does not matter, and only the last part of the path counts, so "dir.md5/list" tells
// nothing. The match must be exact: "notsha256sums", "x.md5sumx" and a bare "sha256" give no
// algorithm.
TEST(HashList, TheFileNameGivesTheAlgorithm) {
  const std::vector<std::pair<std::string_view, std::optional<HashAlgorithm>>> cases = {
      {"SHA256SUMS", HashAlgorithm::kSha256},
      {"dir/sha256sum.txt", HashAlgorithm::kSha256},
      {"x.sha256", HashAlgorithm::kSha256},
      {"x.SHA256SUM", HashAlgorithm::kSha256},
      {"MD5SUMS", HashAlgorithm::kMd5},
      {"md5sum.txt", HashAlgorithm::kMd5},
      {"disc.md5", HashAlgorithm::kMd5},
      {"SHA1SUMS", HashAlgorithm::kSha1},
      {"x.sha1", HashAlgorithm::kSha1},
      {"SHA512SUMS", HashAlgorithm::kSha512},
      {"x.sha512", HashAlgorithm::kSha512},
      {"B3SUMS", HashAlgorithm::kBlake3},
      {"x.b3", HashAlgorithm::kBlake3},
      {"x.blake3", HashAlgorithm::kBlake3},
      {"dir.md5/list", std::nullopt},
      {"x.sfv", std::nullopt},
      {"sha256", std::nullopt},
      {"x.sha2", std::nullopt},
      {"x.md5sumx", std::nullopt},
      {"notsha256sums", std::nullopt},
  };
  // EXPECT rather than ASSERT, so one wrong name does not hide the others.
  for (const auto& [name, algorithm] : cases) EXPECT_EQ(AlgorithmOfListName(name), algorithm) << name;
}

// A list of hashes alone: a file matches or has changed by its hash,
// whatever its CRC and size; a file whose hash the scan did not take is
// unchecked, never a match.
TEST(HashList, AListOfHashesIsCheckedByHashAlone) {
  const std::string one = Hex(64, 'a');
  const std::string two = Hex(64, 'b');
  // The list gives a and c the first hash, b and d the second. c is never reported to the first
  // check, which makes it the missing one.
  auto read = Parse(one + "  a\n" + two + "  b\n" + one + "  c\n" + two + "  d\n", "SHA256SUMS");
  ASSERT_TRUE(std::holds_alternative<Manifest>(read));
  const Manifest& expected = std::get<Manifest>(read);
  ManifestCheck check(expected);
  // Size, CRC and time are given though the list has none of them to compare; a must then appear
  // in none of the difference lists.
  check.Found("a", 5, 0x11111111, Manifest::kNoTime, DigestOf(HashAlgorithm::kSha256, one));
  check.Found("b", 5, 0x11111111, FileTime{100, 0}, DigestOf(HashAlgorithm::kSha256, one));  // b's is two
  check.Found("d", 5, 0, Manifest::kNoTime, Digest{});                                       // no hash taken
  check.Found("extra", 5, 0, Manifest::kNoTime, DigestOf(HashAlgorithm::kSha256, two));
  const Differences differences = check.Finish(0, 0);
  EXPECT_EQ(differences.files, 4U);
  EXPECT_EQ(differences.changed, std::vector<std::string>{"b"});
  EXPECT_EQ(differences.missing, std::vector<std::string>{"c"});
  EXPECT_EQ(differences.unchecked, std::vector<std::string>{"d"});
  EXPECT_EQ(differences.added, std::vector<std::string>{"extra"});
  EXPECT_TRUE(differences.damaged.empty() && differences.modified.empty() && differences.moved.empty());
  EXPECT_EQ(differences.list, "sha256sum");
  EXPECT_FALSE(differences.Complete());
  EXPECT_EQ(differences.WhyUnchecked(), "no sha256 hash of it was taken");

  // Another algorithm's value is no evidence either way.
  ManifestCheck other(expected);
  // The digits are exactly those listed for a, but of another algorithm. The algorithm has to be
  // compared as well as the bytes, or this would count as a match.
  other.Found("a", 5, 0, Manifest::kNoTime, DigestOf(HashAlgorithm::kBlake3, one));
  EXPECT_EQ(other.Finish(0, 0).unchecked, (std::vector<std::string>{"a"}));

  // Every file matching: done, with the extra file no difference.
  ManifestCheck clean(expected);
  // Naming std::pair in the first element lets the loop deduce the list's type; the other braces
  // convert to it.
  for (const auto& [path, hex] : {std::pair{"a", one}, {"b", two}, {"c", one}, {"d", two}, {"extra", one}})
    clean.Found(path, 1, 0, Manifest::kNoTime, DigestOf(HashAlgorithm::kSha256, hex));
  const Differences matched = clean.Finish(0, 0);
  EXPECT_TRUE(matched.None() && matched.Complete());
  EXPECT_EQ(matched.added, std::vector<std::string>{"extra"});
}

// A manifest of pelorin-scan's that gives a hash beside each CRC: compared
// by both where the scan took the hash, by its CRC where it took none.
TEST(HashList, AManifestWithHashesIsComparedByCrcAndHashWithTheSameCode) {
  std::string text = "; pelorin-scan 0.1.0, files in listing order\n";
  std::uint32_t drive = 0;
  // Builds a manifest of three files of 3 bytes each. The drive's CRC is folded in listing order
  // from 0, the CRC of no bytes, and the closing line gives the total, 3 * 3 = 9. Reordering the
  // files changes the drive's CRC.
  for (const auto& [name, crc] : {std::pair{"a", 0x11111111U}, {"b", 0x22222222U}, {"c", 0x33333333U}}) {
    text += std::string("; 3 2026-01-01T00:00:00.000000000Z\n") + name + " " + FormatCrc(crc) + "\n";
    drive = CombineCrc(drive, crc, 3);
  }
  text += "; drive " + FormatCrc(drive) + " 9\n";
  auto read = ParseExpectedList(text, "m.sfv");
  ASSERT_TRUE(std::holds_alternative<Manifest>(read)) << std::get<std::string>(read);
  // Moved out and not const, because the text above carries no hashes and the test adds them by
  // hand.
  Manifest expected = std::get<Manifest>(std::move(read));
  const std::string one = Hex(64, 'a');
  const std::string two = Hex(64, 'b');
  expected.hash = HashAlgorithm::kBlake3;
  // Digests lie end to end in entry order, 32 bytes each for 64 digits: a's at 0 to 31, b's from
  // 32, c's from 64. Adding them in another order would pair files with the wrong hashes.
  for (const std::string& hex : {one, two, one}) {
    const Digest digest = DigestOf(HashAlgorithm::kBlake3, hex);
    expected.digests.insert(expected.digests.end(), digest.Value().begin(), digest.Value().end());
  }
  // The three entries share one time, so the first's serves for all and no file differs by its
  // time.
  const FileTime time = expected.entries[0].modified;
  ManifestCheck check(expected);
  check.Found("a", 3, 0x11111111, time, DigestOf(HashAlgorithm::kBlake3, one));  // both agree
  check.Found("b", 3, 0x22222222, time, DigestOf(HashAlgorithm::kBlake3, one));  // the CRC agrees, the hash not
  check.Found("c", 3, 0x33333333, time, Digest{});                               // by its CRC alone
  Differences differences = check.Finish(0, 0);
  // With size, time and CRC all agreeing, a differing hash means damage, not an ordinary change.
  EXPECT_EQ(differences.damaged, std::vector<std::string>{"b"});
  // c is not unchecked, unlike d in the list of hashes alone: here its CRC still vouches for it.
  EXPECT_TRUE(differences.unchecked.empty() && differences.changed.empty() && differences.modified.empty());

  // Two manifests compared: the found one's hashes, where of the same algorithm.
  Manifest found = expected;
  // Byte 32 is the first of b's digest; flipping its lowest bit turns 0xbb into 0xba, while a and
  // c stay equal.
  found.digests[32] ^= 1;  // b's
  differences = Compare(expected, found);
  EXPECT_EQ(differences.damaged, std::vector<std::string>{"b"});
  // The altered byte is still there, so an empty result shows the hashes were set aside. Both
  // algorithms take 32 bytes, so the digests' layout still fits the new label.
  found.hash = HashAlgorithm::kSha256;  // not comparable: by CRC alone
  EXPECT_TRUE(Compare(expected, found).None());
}

}  // namespace
}  // namespace pelorin
