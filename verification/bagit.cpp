/*
 * Reads a BagIt bag's own files into one manifest to check the disk against, then judges the bag
 * from what that check found. ReadBag() goes from bagit.txt to the directory's manifests, picks
 * one algorithm, and parses each manifest through BagManifestParser. The chosen payload manifest
 * becomes the bag's, with the tag manifest of the same algorithm appended; other payload manifests
 * are compared by path alone. A malformed file ends the reading with a message, while
 * disagreements between manifests are gathered as problems. JudgeBag() comes last and needs both
 * the bag and the differences found.
 */
#include "bagit.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <utility>

#include "escape_name.h"
#include "foreign_path.h"
#include "list_lines.h"
#include "parse_crc.h"
#include "unique_file.h"

namespace pelorin {

namespace {

constexpr std::string_view kPayload = "data/";
// Tag files hold a few lines: one past this is no bag's.
constexpr std::size_t kLongestTagFile = std::size_t{1} << 20;
// The algorithms a bag's manifests are checked by, the strongest first.
constexpr std::array<HashAlgorithm, 5> kStrongestFirst{
    HashAlgorithm::kSha512, HashAlgorithm::kSha256, HashAlgorithm::kBlake3, HashAlgorithm::kSha1, HashAlgorithm::kMd5};

// A hexadecimal digit's value in either case, or -1, which callers test before they combine two
// digits.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A manifest's path with its line feeds, carriage returns and percent
// signs decoded, as RFC 8493 encodes them; any other "%" stands.
std::string PercentDecoded(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  for (std::size_t i = 0; i < path.size(); ++i) {
    // Two characters must follow the percent sign; a "%" nearer the end is copied as it is.
    if (path[i] == '%' && i + 2 < path.size()) {
      const int high = HexValue(path[i + 1]);
      const int low = HexValue(path[i + 2]);
      const int value = high < 0 || low < 0 ? -1 : high << 4 | low;
      // "%0A" gives 0 << 4 | 10 = 10, a line feed, and is decoded; "%41" gives 65 and stays as
      // three characters.
      if (value == '\n' || value == '\r' || value == '%') {
        out += static_cast<char>(value);
        // With the loop's own step this passes the whole escape, so what was decoded is not
        // decoded again: "%250A" becomes "%0A" and stays so.
        i += 2;
        continue;
      }
    }
    out += path[i];
  }
  return out;
}

std::string Where(const std::string& file, std::size_t line) {
  return EscapeName(file) + ":" + std::to_string(line) + ": ";
}

// "HASH PATH" lines of a payload or tag manifest.
class BagManifestParser final : public ListParser {
 public:
  BagManifestParser(const std::string& file, std::uint64_t bytes, HashAlgorithm algorithm, bool payload)
      : ListParser(file), algorithm_(algorithm), payload_(payload) {
    Foreign(manifest_, bytes, 35);  // an MD5 hash, a space, a name and a line feed
    manifest_.givesCrc = false;
    manifest_.hash = algorithm;
    manifest_.format = "bagit";
  }

  // Adds one line's path and digest to the manifest, or returns why the line is refused. A blank
  // line adds nothing and is no error.
  std::optional<std::string> Take(std::string_view taken) override {
    std::variant<std::string_view, std::string> bare = Bare(taken);
    if (auto* wrong = std::get_if<std::string>(&bare)) return std::move(*wrong);
    const std::string_view line = std::get<std::string_view>(bare);
    if (line.find_first_not_of(" \t") == std::string_view::npos) return std::nullopt;
    if (line.find('\0') != std::string_view::npos) return Where() + "a NUL byte, which no name holds";
    // The hash ends at the first blank and the path starts after the run of blanks, so blanks
    // inside a path are kept. A line that starts with a blank has an empty hash, which the count
    // of digits below refuses.
    const std::size_t gap = line.find_first_of(" \t");
    const std::size_t start = gap == std::string_view::npos ? gap : line.find_first_not_of(" \t", gap);
    if (start == std::string_view::npos) return Where() + "not a hash and a path";
    const std::string_view hex = line.substr(0, gap);
    if (!std::ranges::all_of(hex, [](char c) { return HexValue(c) >= 0; }))
      return Where() + "not a hash of hexadecimal digits: " + EscapeName(hex);
    // Two digits to a byte: 32 for MD5's 16 bytes, 64 for SHA-256's 32.
    const std::size_t digits = 2 * DigestSize(algorithm_);
    if (hex.size() != digits)
      return Where() + "a hash of " + std::to_string(hex.size()) + " hexadecimal digits, where " +
             std::string(NameOf(algorithm_)) + "'s has " + std::to_string(digits);
    const std::string name = PercentDecoded(line.substr(start));
    if (std::optional<std::string> refused = AddForeign(manifest_, name, false, 0)) return refused;
    // Tested on the path as the manifest took it, not on the line's text. Payload and tag
    // manifests are thereby kept apart, which lets ReadBag() join them without a path in common.
    const bool inPayload = manifest_.PathOf(manifest_.entries.back()).starts_with(kPayload);
    if (payload_ && !inPayload) return Where() + "a payload file outside data/: " + EscapeName(name);
    if (!payload_ && inPayload) return Where() + "a tag file inside data/: " + EscapeName(name);
    // One digest for each entry, in the entries' order: "a3" becomes 10 << 4 | 3 = 163. The count
    // of digits was checked above, so hex[i + 1] is there.
    for (std::size_t i = 0; i < hex.size(); i += 2)
      manifest_.digests.push_back(static_cast<std::uint8_t>(HexValue(hex[i]) << 4 | HexValue(hex[i + 1])));
    return std::nullopt;
  }

  // Paths listed twice can only be told once all lines are in. The manifest is moved out, so the
  // parser is spent after this.
  std::variant<Manifest, std::string> End() override {
    if (std::optional<std::string> twice = Twice(manifest_)) return std::move(*twice);
    return std::move(manifest_);
  }

 private:
  const HashAlgorithm algorithm_;
  const bool payload_;
  Manifest manifest_;
};

// A tag file's text, whole, in `text`; or why it cannot be had.
std::optional<std::string> ReadTagFile(const std::string& path, std::string& text) {
  const UniqueFile in(std::fopen(path.c_str(), "rb"));
  if (!in) return EscapeName(path) + ": cannot be read: " + std::strerror(errno);
  // One byte more than the limit, so that a file too long shows itself: 1048576 bytes pass, and
  // one more fills the buffer and is refused.
  text.assign(kLongestTagFile + 1, '\0');
  const std::size_t got = std::fread(text.data(), 1, text.size(), in.get());
  if (std::ferror(in.get()) != 0) return EscapeName(path) + ": cannot be read: " + std::strerror(errno);
  if (got > kLongestTagFile) return EscapeName(path) + ": longer than any bag's tag file";
  text.resize(got);
  return std::nullopt;
}

// "Label: value" lines, a line that starts with a blank going on with the
// value before it. Labels as written, in order; each with its line.
struct Tag {
  std::string label;
  std::string value;
  std::size_t line = 0;
};

// Splits the text into tags, or returns the first line that cannot be read. Lines count from 1,
// empty ones included, so that the messages point to the line an editor shows.
std::variant<std::vector<Tag>, std::string> Tags(std::string_view text, const std::string& file) {
  std::vector<Tag> tags;
  std::size_t number = 0;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // The last line may lack its line feed; then all that is left is taken and the loop ends.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    ++number;
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.empty()) continue;
    if (line.front() == ' ' || line.front() == '\t') {
      if (tags.empty()) return Where(file, number) + "a value's line with no label before it";
      tags.back().value += ' ';
      tags.back().value += line.substr(line.find_first_not_of(" \t"));
      continue;
    }
    // The first colon divides the line, so a value may hold others: "A: b:c" has the label "A" and
    // the value "b:c".
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) return Where(file, number) + "not a \"Label: value\" line";
    const std::string_view value = line.substr(colon + 1);
    const std::size_t start = value.find_first_not_of(" \t");
    tags.push_back({std::string(line.substr(0, colon)),
                    std::string(start == std::string_view::npos ? std::string_view() : value.substr(start)), number});
  }
  return tags;
}

// The first tag with exactly this label, upper and lower case told apart; null if there is none.
// The pointer goes into `tags` and lasts no longer than it.
const Tag* Labelled(const std::vector<Tag>& tags, std::string_view label) {
  for (const Tag& tag : tags)
    if (tag.label == label) return &tag;
  return nullptr;
}

// Equal but for the case of ASCII letters, whatever the locale: "utf-8" matches "UTF-8".
bool SameText(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return (x >= 'A' && x <= 'Z' ? x - 'A' + 'a' : x) == (y >= 'A' && y <= 'Z' ? y - 'A' + 'a' : y);
         });
}

std::variant<Manifest, std::string> ReadBagManifest(const std::string& path, HashAlgorithm algorithm, bool payload) {
  return ReadList(
      path, [&](std::uint64_t bytes) { return std::make_unique<BagManifestParser>(path, bytes, algorithm, payload); });
}

// The manifests of one kind found in the bag, by algorithm; those of an
// algorithm not read here, by name.
struct Manifests {
  std::map<HashAlgorithm, std::string> known;  // the file's name
  std::vector<std::string> unknown;
};

// "LISTER lists PATH, which OTHER does not".
std::string Unlisted(const std::string& lister, std::string_view path, const std::string& other) {
  std::string text = lister;
  text += " lists ";
  text += path;
  text += ", which ";
  text += other;
  text += " does not";
  return text;
}

// The warning of a manifest whose hashes are not checked.
std::string NotChecked(const std::string& name, HashAlgorithm algorithm, const std::string& checked) {
  std::string text = name;
  text += ": its ";
  text += NameOf(algorithm);
  text += " hashes are not checked: a check reads one hash of each file, ";
  text += checked;
  text += "'s";
  return text;
}

// Where another payload manifest lists another file than the one checked,
// what says so; its hashes are a warning, unchecked.
void SameFiles(const Manifest& checked, const std::string& checkedName, const Manifest& other,
               const std::string& otherName, std::size_t count, Bag& bag) {
  // Compared in both directions, as a file missing from either manifest is a problem: this loop
  // finds what only the other lists, the next what only the checked one lists.
  for (const Manifest::Entry& entry : other.entries)
    if (!checked.Find(other.PathOf(entry)))
      bag.problems.push_back(Unlisted(otherName, other.PathOf(entry), checkedName));
  for (std::size_t i = 0; i < count; ++i)
    if (!other.Find(checked.PathOf(checked.entries[i])))
      bag.problems.push_back(Unlisted(checkedName, checked.PathOf(checked.entries[i]), otherName));
  bag.warnings.push_back(NotChecked(otherName, other.hash, checkedName));
}

}  // namespace

// The same parser as for a manifest on disk, run over text already in memory; `file` only names it
// in messages.
std::variant<Manifest, std::string> ParseBagManifest(std::string_view text, const std::string& file,
                                                     HashAlgorithm algorithm, bool payload) {
  return ParseList(
      text, [&](std::uint64_t bytes) { return std::make_unique<BagManifestParser>(file, bytes, algorithm, payload); });
}

// Returns the bag, or one message at the first thing that stops the reading. With `given` as kNone
// the algorithm is chosen here; any other must have its payload manifest in the bag.
std::variant<Bag, std::string> ReadBag(const std::string& directory, HashAlgorithm given) {
  const std::string root = directory.ends_with('/') ? directory : directory + "/";
  Bag bag;
  // bagit.txt: the version and the tag files' encoding, which must be UTF-8.
  {
    const std::string file = root + "bagit.txt";
    std::string text;
    if (std::optional<std::string> wrong = ReadTagFile(file, text)) return std::move(*wrong);
    // Looked for before the lines are split, since the mark would otherwise become part of the
    // first label and the bag would seem to have no version.
    if (text.starts_with("\xEF\xBB\xBF")) return EscapeName(file) + ":1: a byte order mark, which it may not have";
    auto tags = Tags(text, file);
    if (auto* wrong = std::get_if<std::string>(&tags)) return std::move(*wrong);
    const auto& lines = std::get<std::vector<Tag>>(tags);
    const Tag* version = Labelled(lines, "BagIt-Version");
    const Tag* encoding = Labelled(lines, "Tag-File-Character-Encoding");
    if (version == nullptr || encoding == nullptr)
      return EscapeName(file) + ": no BagIt-Version and Tag-File-Character-Encoding: not a bag";
    if (version->value != "1.0" && version->value != "0.97")
      return Where(file, version->line) + "BagIt " + EscapeName(version->value) + ", where 1.0 and 0.97 are read";
    if (!SameText(encoding->value, "UTF-8"))
      return Where(file, encoding->line) + "tag files in " + EscapeName(encoding->value) + ", where UTF-8 is read";
    bag.version = version->value;
  }
  Manifests payload;
  Manifests tags;
  std::error_code error;
  for (std::filesystem::directory_iterator it(root, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (!name.ends_with(".txt")) continue;
    Manifests* kind = name.starts_with("manifest-") ? &payload : name.starts_with("tagmanifest-") ? &tags : nullptr;
    if (kind == nullptr) continue;
    // What stands between the first "-" and the four characters of ".txt": in
    // "manifest-sha256.txt" the dash is at 8, and 19 - 8 - 1 - 4 = 6 characters give "sha256".
    const std::string_view algorithm =
        std::string_view(name).substr(name.find('-') + 1, name.size() - name.find('-') - 1 - 4);
    if (const std::optional<HashAlgorithm> known = AlgorithmNamed(algorithm)) {
      kind->known[*known] = name;
    } else {
      kind->unknown.push_back(name);
    }
  }
  // Set whether the directory could not be opened or a later step failed, so a listing cut short
  // is not taken for the whole bag.
  if (error) return EscapeName(directory) + ": cannot be listed: " + error.message();
  for (const std::string& name : payload.unknown)
    bag.warnings.push_back(name + ": an algorithm not read here: not checked");
  for (const std::string& name : tags.unknown)
    bag.warnings.push_back(name + ": an algorithm not read here: not checked");
  if (payload.known.empty())
    return EscapeName(directory) + ": no manifest-ALG.txt of md5, sha1, sha256, sha512 or blake3: no bag to check";
  HashAlgorithm chosen = given;
  // With no algorithm asked for, the strongest that the bag has is used: of md5 and sha256
  // manifests, sha256.
  if (chosen == HashAlgorithm::kNone) {
    for (const HashAlgorithm algorithm : kStrongestFirst)
      if (payload.known.contains(algorithm)) {
        chosen = algorithm;
        break;
      }
  } else if (!payload.known.contains(chosen)) {
    return EscapeName(directory) + ": no manifest-" + std::string(NameOf(chosen)) + ".txt, which --hash asks for";
  }
  bag.checked = payload.known[chosen];
  std::variant<Manifest, std::string> read = ReadBagManifest(root + bag.checked, chosen, true);
  if (auto* wrong = std::get_if<std::string>(&read)) return std::move(*wrong);
  bag.manifest = std::get<Manifest>(std::move(read));
  // Counted before any tag files are appended, so it also marks the border: entries before it are
  // payload, those from it on are tag files.
  bag.payload = bag.manifest.entries.size();
  for (const auto& [algorithm, name] : payload.known) {
    if (algorithm == chosen) continue;
    // Read in full although its hashes go unused, so a malformed line in it still stops the
    // reading.
    std::variant<Manifest, std::string> other = ReadBagManifest(root + name, algorithm, true);
    if (auto* wrong = std::get_if<std::string>(&other)) return std::move(*wrong);
    SameFiles(bag.manifest, bag.checked, std::get<Manifest>(other), name, bag.payload, bag);
  }
  // Tag files of the same algorithm are checked with the payload, by the
  // same read; those of another listed by name.
  for (const auto& [algorithm, name] : tags.known) {
    std::variant<Manifest, std::string> listed = ReadBagManifest(root + name, algorithm, false);
    if (auto* wrong = std::get_if<std::string>(&listed)) return std::move(*wrong);
    // Only the tag manifest of the chosen algorithm can be merged, because a manifest has one hash
    // algorithm for all its digests.
    if (algorithm != chosen) {
      bag.warnings.push_back(NotChecked(name, algorithm, bag.checked));
      continue;
    }
    Manifest& merged = bag.manifest;
    const Manifest& tag = std::get<Manifest>(listed);
    for (const Manifest::Entry& entry : tag.entries) {
      Manifest::Entry moved = entry;
      // The tag manifest's paths go behind those already there, so each start moves by the length
      // before the insertion: with 100 characters in place, a start of 0 becomes 100. The paths
      // must therefore be appended after this loop.
      moved.pathStart += merged.paths.size();
      merged.entries.push_back(moved);
    }
    merged.paths.insert(merged.paths.end(), tag.paths.begin(), tag.paths.end());
    // Appended in the same order as the entries, so that each entry keeps its own digest.
    merged.digests.insert(merged.digests.end(), tag.digests.begin(), tag.digests.end());
    merged.Index();  // a payload path is never a tag file's
  }
  // A payload manifest has to name each file under data/, while files outside it may go unlisted;
  // so the demand for completeness is confined to that directory.
  bag.manifest.namesEveryFile = true;
  bag.manifest.everyFileBelow = kPayload;
  // bag-info.txt: the payload's size and count.
  if (std::filesystem::exists(root + "bag-info.txt", error)) {
    const std::string file = root + "bag-info.txt";
    std::string text;
    if (std::optional<std::string> wrong = ReadTagFile(file, text)) return std::move(*wrong);
    auto info = Tags(text, file);
    if (auto* wrong = std::get_if<std::string>(&info)) return std::move(*wrong);
    // The file and this tag are both optional; without them `oxum` stays unset and JudgeBag()
    // compares no totals.
    if (const Tag* oxum = Labelled(std::get<std::vector<Tag>>(info), "Payload-Oxum")) {
      // Octets before the dot, files after it: "1024.3" is 1024 bytes in 3 files. Both halves are
      // tried here, so that JudgeBag() can split the text at the same dot.
      const std::size_t dot = oxum->value.find('.');
      if (dot == std::string::npos || !ParseCount(std::string_view(oxum->value).substr(0, dot)) ||
          !ParseCount(std::string_view(oxum->value).substr(dot + 1)))
        return Where(file, oxum->line) + "a Payload-Oxum that is not OCTETS.STREAMS: " + EscapeName(oxum->value);
      bag.oxum = oxum->value;
    }
  }
  // fetch.txt: "URL LENGTH PATH", each reported.
  if (std::filesystem::exists(root + "fetch.txt", error)) {
    const std::string file = root + "fetch.txt";
    std::string text;
    if (std::optional<std::string> wrong = ReadTagFile(file, text)) return std::move(*wrong);
    std::string_view rest = text;
    for (std::size_t number = 1; !rest.empty(); ++number) {
      const std::size_t end = rest.find('\n');
      std::string_view line = rest.substr(0, end);
      rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
      if (line.ends_with('\r')) line.remove_suffix(1);
      if (line.empty()) continue;
      const std::size_t first = line.find_first_of(" \t");
      // A part that is missing gives npos, which each later step passes on, so the one test of
      // `name` covers them all. In "URL 25 data/a b.txt" the four positions are 3, 4, 6 and 7, and
      // the path keeps its blank.
      const std::size_t length = first == std::string_view::npos ? first : line.find_first_not_of(" \t", first);
      const std::size_t second = length == std::string_view::npos ? length : line.find_first_of(" \t", length);
      const std::size_t name = second == std::string_view::npos ? second : line.find_first_not_of(" \t", second);
      if (name == std::string_view::npos) return Where(file, number) + "not a URL, a length and a path";
      const std::string decoded = PercentDecoded(line.substr(name));
      std::variant<std::string, PathRefusal> path = ForeignPath(decoded, false);
      if (const auto* refused = std::get_if<PathRefusal>(&path))
        return Where(file, number) + refused->reason + ": " + EscapeName(decoded);
      // The path as ForeignPath() returned it is tested and kept, not the text on the line.
      if (!std::get<std::string>(path).starts_with(kPayload))
        return Where(file, number) + "a payload file outside data/: " + EscapeName(decoded);
      // Nothing is downloaded here; the entry is only recorded. The length stays text and is not
      // read as a number, since the format allows "-" for an unknown one.
      bag.fetch.push_back({EscapeName(line.substr(0, first)), std::string(line.substr(length, second - length)),
                           std::get<std::string>(std::move(path))});
    }
  }
  return bag;
}

// Adds the comparison's outcome to the problems ReadBag() found. The bag's warnings, such as
// hashes left unchecked, have no part in the verdict.
BagVerdict JudgeBag(const Bag& bag, const Differences& differences) {
  BagVerdict verdict;
  verdict.problems = bag.problems;
  // Written the way Payload-Oxum is, so the two can be set side by side: 1000 bytes in 2 files
  // give "1000.2". It is filled in even where the bag states no totals.
  verdict.foundOxum = std::to_string(differences.bytesBelow) + "." + std::to_string(differences.filesBelow);
  if (bag.oxum) {
    const std::size_t dot = bag.oxum->find('.');
    const std::string_view oxum = *bag.oxum;
    if (ParseCount(oxum.substr(0, dot)) != differences.bytesBelow ||
        ParseCount(oxum.substr(dot + 1)) != differences.filesBelow)
      verdict.problems.push_back("Payload-Oxum " + *bag.oxum + ", where the payload found is " + *verdict.foundOxum);
  }
  // Finding no difference is not enough: a check that did not run to its end cannot make a bag
  // valid.
  verdict.valid = verdict.problems.empty() && differences.None() && differences.Complete();
  return verdict;
}

}  // namespace pelorin
