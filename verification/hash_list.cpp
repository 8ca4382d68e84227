/*
 * Reads lists of strong hashes into a Manifest, one line at a time. HashListParser's Take splits a
 * line as BSD or else coreutils form, settles its algorithm, undoes the name's escapes, and adds
 * the path and then the hash's bytes to the manifest. The first line with a hash fixes the
 * algorithm that later lines must share. End refuses an empty list or a repeated path and gives
 * the manifest away. The two free functions that look at a file name and at a line let a caller
 * tell such a list before a parser is made.
 */
#include "hash_list.h"

#include <array>
#include <optional>
#include <string_view>
#include <utility>
#include <variant>

#include "escape_name.h"
#include "manifest_reader.h"

namespace pelorin {

namespace {

constexpr char Lower(char c) noexcept { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// A hexadecimal digit's value; none for any other character.
constexpr int HexValue(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Counts the hexadecimal digits at the start; a count equal to the text's size means it holds
// nothing else.
std::size_t HexRun(std::string_view text) {
  std::size_t n = 0;
  while (n < text.size() && HexValue(text[n]) >= 0) ++n;
  return n;
}

// The algorithm whose hashes have `digits` hexadecimal digits; for 64,
// SHA-256's, the more common by far.
std::optional<HashAlgorithm> AlgorithmOfLength(std::size_t digits) {
  switch (digits) {
    case 32:
      return HashAlgorithm::kMd5;
    case 40:
      return HashAlgorithm::kSha1;
    case 64:
      return HashAlgorithm::kSha256;
    case 128:
      return HashAlgorithm::kSha512;
    default:
      return std::nullopt;
  }
}

// A line's parts, in either form.
struct Split {
  std::string_view hex;
  std::string_view name;
  std::optional<HashAlgorithm> tagged;  // the BSD form's own
};

// "ALG (NAME) = HASH": the name runs to the last ") = ", as a name may hold one.
std::optional<Split> SplitBsd(std::string_view line) {
  const std::size_t open = line.find(" (");
  if (open == std::string_view::npos || open == 0) return std::nullopt;
  const std::optional<HashAlgorithm> algorithm = AlgorithmNamed(line.substr(0, open));
  if (!algorithm) return std::nullopt;
  // In "MD5 (a) = b) = HASH" `open` is 3 and `close` 11, so the name is the 6 bytes from 5 on, "a)
  // = b". A `close` before the name's start would make the unsigned length wrap around.
  const std::size_t close = line.rfind(") = ");
  if (close == std::string_view::npos || close < open + 2) return std::nullopt;
  // What follows the last ") = " is not yet known to be hexadecimal: Take checks it.
  return Split{line.substr(close + 4), line.substr(open + 2, close - open - 2), algorithm};
}

// "HASH  NAME" or "HASH *NAME" (the "*" once meant a binary read).
std::optional<Split> SplitCoreutils(std::string_view line) {
  const std::size_t digits = HexRun(line);
  // The size is tested before the two characters after the digits are read. Just two are dropped,
  // so a third space belongs to the name.
  if (digits == 0 || digits + 2 > line.size() || line[digits] != ' ' ||
      (line[digits + 1] != ' ' && line[digits + 1] != '*'))
    return std::nullopt;
  return Split{line.substr(0, digits), line.substr(digits + 2), std::nullopt};
}

// The lines' leading blanks are skipped, as coreutils skips them.
std::string_view Trimmed(std::string_view line) {
  // Blanks at the end stay, as they may be part of a name. A line of blanks alone comes out empty,
  // which Take skips.
  const std::size_t start = line.find_first_not_of(" \t");
  return start == std::string_view::npos ? std::string_view() : line.substr(start);
}

// The name of an escaped line: "\\", "\n" and "\r" undone; false where a
// backslash escapes anything else, or nothing.
bool Unescape(std::string_view name, std::string& out) {
  out.clear();
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (name[i] != '\\') {
      out += name[i];
      continue;
    }
    if (++i == name.size()) return false;
    switch (name[i]) {
      case '\\':
        out += '\\';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      default:
        return false;
    }
  }
  return true;
}

// How --json names a list of the coreutils form, by its tool.
std::string_view ToolOf(HashAlgorithm algorithm) {
  switch (algorithm) {
    case HashAlgorithm::kMd5:
      return "md5sum";
    case HashAlgorithm::kSha1:
      return "sha1sum";
    case HashAlgorithm::kSha512:
      return "sha512sum";
    case HashAlgorithm::kBlake3:
      return "b3sum";
    case HashAlgorithm::kSha256:
    case HashAlgorithm::kNone:
      break;
  }
  return "sha256sum";
}

std::string Named(HashAlgorithm algorithm) { return std::string(NameOf(algorithm)); }

class HashListParser final : public ListParser {
 public:
  HashListParser(const std::string& file, std::uint64_t bytes, HashAlgorithm given)
      : ListParser(file), given_(given), named_(AlgorithmOfListName(file)) {
    manifest_.givesCrc = false;
    // 32 + 2 + 1 + 1 = 36 bytes, the shortest whole line that a list of these algorithms can have.
    Foreign(manifest_, bytes, 36);  // an MD5 hash, two spaces, a name and a line feed
  }

  // Gives back what is wrong, or nothing, both for a line that was added and for one that was
  // skipped.
  std::optional<std::string> Take(std::string_view taken) override {
    std::variant<std::string_view, std::string> bare = Bare(taken);
    if (auto* wrong = std::get_if<std::string>(&bare)) return std::move(*wrong);
    std::string_view line = Trimmed(std::get<std::string_view>(bare));
    if (line.empty() || line.starts_with('#')) return std::nullopt;
    if (line.find('\0') != std::string_view::npos) return Where() + "a NUL byte, which no name holds";
    // The "\" stands before the hash, not the name, so it must go before the split: SplitCoreutils
    // would find no digit at the start.
    const bool escaped = line.starts_with('\\');
    if (escaped) line.remove_prefix(1);
    // A coreutils name may itself hold " (" and ") = ", but then the text before the " (" names no
    // algorithm, and the line falls through to SplitCoreutils.
    std::optional<Split> split = SplitBsd(line);
    if (!split) split = SplitCoreutils(line);
    if (!split) return Where() + "neither \"HASH  NAME\" nor \"ALG (NAME) = HASH\"";
    // This matters for the BSD form; SplitCoreutils takes only digits as the hash.
    if (split->hex.empty() || HexRun(split->hex) != split->hex.size())
      return Where() + "not a hash of hexadecimal digits: " + EscapeName(split->hex);
    std::variant<HashAlgorithm, std::string> algorithm = AlgorithmOf(*split);
    if (auto* wrong = std::get_if<std::string>(&algorithm)) return std::move(*wrong);
    if (!escaped) {
      name_.assign(split->name);
    } else if (!Unescape(split->name, name_)) {
      return Where() + "a backslash that escapes nothing: " + EscapeName(split->name);
    }
    // The path goes first, so that a refused one leaves no hash bytes behind without an entry.
    if (std::optional<std::string> refused = AddForeign(manifest_, name_, false, 0)) return refused;
    // AlgorithmOf has made sure of exactly two digits for each byte, so `i + 1` stays in range.
    // The hashes lie end to end in `digests`, in the order of their lines.
    for (std::size_t i = 0; i < split->hex.size(); i += 2)
      manifest_.digests.push_back(
          static_cast<std::uint8_t>(HexValue(split->hex[i]) << 4 | HexValue(split->hex[i + 1])));
    return std::nullopt;
  }

  // Moves the manifest out, so it is to be called once, after the last line.
  std::variant<Manifest, std::string> End() override {
    if (manifest_.entries.empty()) return File() + ": names no file: neither a checksum list nor a manifest";
    if (std::optional<std::string> twice = Twice(manifest_)) return std::move(*twice);
    manifest_.hash = algorithm_;
    // The first hash line alone decides the format, even where later lines are of the other form.
    manifest_.format = firstTagged_ ? std::string_view("bsd") : ToolOf(algorithm_);
    return std::move(manifest_);
  }

 private:
  // The line's algorithm, which must be the list's; or what is wrong.
  std::variant<HashAlgorithm, std::string> AlgorithmOf(const Split& split) {
    const std::size_t digits = split.hex.size();
    HashAlgorithm algorithm = HashAlgorithm::kNone;
    bool byLength = false;
    if (split.tagged) {
      algorithm = *split.tagged;
      if (given_ != HashAlgorithm::kNone && algorithm != given_)
        return Where() + "a " + Named(algorithm) + " hash, where --hash says " + Named(given_);
    } else if (given_ != HashAlgorithm::kNone) {
      // After a first line tagged BLAKE3, a plain line of 64 digits is BLAKE3 too, and not SHA-256
      // by its length. Where the first line was told by length, this is passed over and each plain
      // line is judged by its own: 40 digits after 64 are then reported as mixed algorithms, not
      // as a wrong length.
      algorithm = given_;
    } else if (algorithm_ != HashAlgorithm::kNone && !byLength_) {
      algorithm = algorithm_;
    } else if (named_) {
      algorithm = *named_;
    } else {
      const std::optional<HashAlgorithm> length = AlgorithmOfLength(digits);
      if (!length) return Where() + "a hash of " + std::to_string(digits) + " hexadecimal digits, no algorithm's";
      algorithm = *length;
      byLength = true;
    }
    // Cannot fail for an algorithm told by length; it catches, say, 64 digits in a list named
    // "x.md5", where 32 are due.
    if (digits != 2 * DigestSize(algorithm))
      return Where() + "a hash of " + std::to_string(digits) + " hexadecimal digits, where " + Named(algorithm) +
             "'s has " + std::to_string(2 * DigestSize(algorithm));
    if (algorithm_ == HashAlgorithm::kNone) {
      algorithm_ = algorithm;
      byLength_ = byLength;
      firstLine_ = LineNumber();
      firstTagged_ = split.tagged.has_value();
      // Only 64 digits leave a doubt, as BLAKE3's hashes are as long as SHA-256's.
      manifest_.hashByLength = byLength && algorithm == HashAlgorithm::kSha256;
    } else if (algorithm != algorithm_) {
      return Where() + "mixed algorithms in one list: " + Named(algorithm) + " here, " + Named(algorithm_) +
             " at line " + std::to_string(firstLine_);
    }
    return algorithm;
  }

  const HashAlgorithm given_;
  const std::optional<HashAlgorithm> named_;
  HashAlgorithm algorithm_ = HashAlgorithm::kNone;  // the list's, from its first line
  bool byLength_ = false;                           // told from that line's length alone
  bool firstTagged_ = false;
  std::size_t firstLine_ = 0;
  // Kept between lines to reuse its storage; each use replaces the whole of it.
  std::string name_;  // the line's, unescaped
  Manifest manifest_;
};

}  // namespace

std::optional<HashAlgorithm> AlgorithmOfListName(std::string_view file) {
  // Either slash ends the directory part, so "lists\SHA256SUMS" is judged by "SHA256SUMS".
  const std::size_t slash = file.find_last_of("/\\");
  std::string name(slash == std::string_view::npos ? file : file.substr(slash + 1));
  for (char& c : name) c = Lower(c);
  constexpr std::array<std::pair<std::string_view, HashAlgorithm>, 6> kStems{{
      {"md5", HashAlgorithm::kMd5},
      {"sha1", HashAlgorithm::kSha1},
      {"sha256", HashAlgorithm::kSha256},
      {"sha512", HashAlgorithm::kSha512},
      {"b3", HashAlgorithm::kBlake3},
      {"blake3", HashAlgorithm::kBlake3},
  }};
  const std::string_view bare = name;
  // Stem and tail must make up the whole name: "md5sums" is 3 + 4 characters, while "my-md5sums"
  // matches none.
  for (const auto& [stem, algorithm] : kStems) {
    // "SHA256SUMS", "sha256sum.txt"; "x.sha256", "x.sha256sum", "x.sha256sums".
    for (const std::string_view tail : {"sums", "sum", "sum.txt", "sums.txt"})
      if (bare.size() == stem.size() + tail.size() && bare.starts_with(stem) && bare.ends_with(tail)) return algorithm;
    const std::size_t dot = bare.rfind('.');
    if (dot == std::string_view::npos) continue;
    // Only the last extension counts: "x.sha256.txt" gives "txt", and so no algorithm.
    const std::string_view extension = bare.substr(dot + 1);
    if (extension.starts_with(stem) && (extension.size() == stem.size() || extension.substr(stem.size()) == "sum" ||
                                        extension.substr(stem.size()) == "sums"))
      return algorithm;
  }
  return std::nullopt;
}

bool IsHashListLine(std::string_view line) {
  if (line.ends_with('\r')) line.remove_suffix(1);
  line = Trimmed(line);
  if (line.starts_with('\\')) line.remove_prefix(1);
  // The hash itself is not looked at: a BSD line with a bad one still marks the list's kind, and
  // Take then refuses it by line number.
  if (SplitBsd(line)) return true;
  const std::optional<Split> split = SplitCoreutils(line);
  // The length keeps out an SFV line whose file name starts with digits: "12  a.txt 1234ABCD" has
  // a run of 2, no algorithm's length.
  return split && AlgorithmOfLength(split->hex.size());
}

std::unique_ptr<ListParser> MakeHashListParser(const std::string& file, std::uint64_t bytes, HashAlgorithm given) {
  return std::make_unique<HashListParser>(file, bytes, given);
}

}  // namespace pelorin
