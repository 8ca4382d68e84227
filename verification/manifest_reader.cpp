#include "manifest_reader.h"

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "crc32.h"
#include "digest_text.h"
#include "escape_name.h"
#include "exclusions.h"
#include "file_time.h"
#include "list_lines.h"
#include "manifest.h"
#include "parse_crc.h"

namespace pelorin {

namespace {

// Entries are indexed by 32-bit places.
constexpr std::size_t kMostEntries = UINT32_MAX - 1;

// Relative, and never leaving the root: no empty name, no "." or "..".
bool InsideTheRoot(std::string_view path) {
  if (path.empty() || path.front() == '/') return false;
  for (std::size_t start = 0;;) {
    const std::size_t end = path.find('/', start);
    const std::string_view name = path.substr(start, end == std::string_view::npos ? end : end - start);
    if (name.empty() || name == "." || name == "..") return false;
    if (end == std::string_view::npos) return true;
    start = end + 1;
  }
}

// A manifest's lines, taken one at a time as they are read.
class ManifestParser final : public ListParser {
 public:
  // `bytes`, where known, is the file's size: what its lines will take
  // at most, reserved at once (untouched room costs no memory).
  ManifestParser(const std::string& file, std::uint64_t bytes) : ListParser(file) {
    // The shortest file entry, "; 0\n" and "a 00000000\n", takes 15 bytes.
    manifest_.entries.reserve(static_cast<std::size_t>(bytes / 15));
    manifest_.paths.reserve(static_cast<std::size_t>(bytes));
  }

  // The next line, without its line feed; what is wrong with it, if anything.
  std::optional<std::string> Take(std::string_view line) override {
    Count();
    if (line.size() > kLongestLine) return Where() + "a line longer than any manifest's";
    if (LineNumber() == 1 && line.starts_with("\xEF\xBB\xBF")) line.remove_prefix(3);  // saved by an editor with a BOM
    if (line.ends_with('\r')) line.remove_suffix(1);  // written on Windows, or carried there
    if (line.empty()) return std::nullopt;
    // Nothing of a manifest reaches a terminal raw: a line with a control
    // character or a byte that is not UTF-8 was never written by a scan.
    if (!IsPrintableText(line)) return Where() + "a control character or bytes that are not UTF-8";
    if (sealed_) return Where() + "a line after the check";
    if (checked_ && ended_ && line.starts_with(kCheckLine)) {
      const std::optional<std::uint32_t> check = ParseCrc(line.substr(kCheckLine.size()));
      if (!check) return Where() + "not a check of 8 hexadecimal digits";
      check_ = *check;
      sealed_ = true;
      return std::nullopt;
    }
    // Every other line is checked as written, with its line feed alone.
    lines_ = UpdateCrc(lines_, reinterpret_cast<const std::uint8_t*>(line.data()), line.size());
    lines_ = UpdateCrc(lines_, reinterpret_cast<const std::uint8_t*>("\n"), 1);
    if (!headed_) {
      if (!line.starts_with("; pelorin-scan ")) return Where() + "not a manifest of pelorin-scan";
      manifest_.byName = line.ends_with(", files in name order");
      if (!manifest_.byName && !line.ends_with(", files in listing order")) return Where() + "no order given";
      headed_ = true;
      return std::nullopt;
    }
    if (ended_) return Where() + "a line after the drive's";
    if (line.starts_with("; exclude: ")) {
      if (!manifest_.entries.empty() || unreadableLines_ > 0) return Where() + "a pattern after the files";
      const std::string_view pattern = line.substr(11);
      if (std::optional<std::string> wrong = Exclusions().Add(pattern)) return Where() + *wrong;
      manifest_.exclusions.emplace_back(pattern);
      return std::nullopt;
    }
    if (line.starts_with(kHashLine)) {
      // "; hash: ALG": every file's lines keep its hash.
      if (!manifest_.entries.empty() || unreadableLines_ > 0) return Where() + "a hash named after the files";
      if (manifest_.hash != HashAlgorithm::kNone) return Where() + "a second hash named";
      const std::optional<HashAlgorithm> hash = AlgorithmNamed(line.substr(kHashLine.size()));
      if (!hash || *hash == HashAlgorithm::kNone) return Where() + "not a hash pelorin-scan knows";
      manifest_.hash = *hash;
      hashLine_ = std::string("; ").append(NameOf(*hash)).append(":");
      return std::nullopt;
    }
    if (manifest_.hash != HashAlgorithm::kNone && line.starts_with(hashLine_)) {
      // "; ALG:HEX", after its file's size and time, before its line.
      if (!sized_ || digest_) return Where() + "a hash with no size and time before it";
      digest_ = ParseDigestHex(line.substr(hashLine_.size()), manifest_.hash);
      if (!digest_)
        return Where() + "not a " + std::string(NameOf(manifest_.hash)) + " hash of " +
               std::to_string(2 * DigestSize(manifest_.hash)) + " hexadecimal digits";
      return std::nullopt;
    }
    if (line.starts_with("; unreadable: ")) {
      // "; unreadable: PATH: REASON", a directory's path ending in "/".
      const std::string_view rest = line.substr(14);
      const std::size_t colon = rest.rfind(": ");
      std::string_view path = rest.substr(0, colon == std::string_view::npos ? 0 : colon);
      if (path.ends_with('/')) path.remove_suffix(1);
      if (!InsideTheRoot(path)) return Where() + "not an unreadable path and its reason";
      manifest_.lacking.emplace(path);
      ++unreadableLines_;
      return std::nullopt;
    }
    if (line.starts_with("; incomplete: ")) {
      // "; incomplete: N unreadable, BYTES bytes listed": no drive CRC.
      const std::string_view rest = line.substr(14);
      const std::size_t first = rest.find(" unreadable, ");
      const std::size_t last = rest.rfind(" bytes listed");
      const std::optional<std::uint64_t> count =
          first == std::string_view::npos ? std::nullopt : ParseCount(rest.substr(0, first));
      const std::optional<std::uint64_t> bytes =
          count && last != std::string_view::npos && last > first + 13 && last + 13 == rest.size()
              ? ParseCount(rest.substr(first + 13, last - first - 13))
              : std::nullopt;
      if (!count || !bytes) return Where() + "not a count of unreadable paths and of bytes";
      if (*count != unreadableLines_ || *count == 0) return Where() + "not the count of the unreadable lines before it";
      manifest_.complete = false;
      manifest_.driveBytes = *bytes;
      ended_ = true;
      return std::nullopt;
    }
    if (line.starts_with("; drive ")) {
      const std::string_view rest = line.substr(8);
      const std::size_t space = rest.find(' ');
      const std::optional<std::uint32_t> crc = ParseCrc(rest.substr(0, space));
      const std::optional<std::uint64_t> bytes =
          space == std::string_view::npos ? std::nullopt : ParseCount(rest.substr(space + 1));
      if (!crc || !bytes) return Where() + "not a drive's CRC and byte count";
      manifest_.driveCrc = *crc;
      manifest_.driveBytes = *bytes;
      ended_ = true;
      return std::nullopt;
    }
    if (line == kCheckedHeading && LineNumber() == 2) {
      checked_ = true;
      return std::nullopt;
    }
    if (line.starts_with(';')) {  // a comment: a file's size and time, or any other
      if (line.starts_with("; ")) {
        // "; SIZE TIME", or from older manifests "; SIZE".
        const std::string_view facts = line.substr(2);
        const std::size_t space = facts.find(' ');
        const std::optional<std::uint64_t> given = ParseCount(facts.substr(0, space));
        const std::optional<FileTime> time =
            space == std::string_view::npos ? std::optional(Manifest::kNoTime) : ParseFileTime(facts.substr(space + 1));
        if (given && time) {
          size_ = *given;
          modified_ = *time;
          sized_ = true;
          digest_.reset();  // a hash comes after its size
        }
      }
      return std::nullopt;
    }
    const std::size_t space = line.rfind(' ');
    if (space == std::string_view::npos) return Where() + "no CRC after the path";
    const std::optional<std::uint32_t> crc = ParseCrc(line.substr(space + 1));
    if (!crc) return Where() + "not a CRC of 8 hexadecimal digits: " + std::string(line.substr(space + 1));
    const std::string_view path = line.substr(0, space);
    if (!InsideTheRoot(path)) return Where() + "a path outside the root: " + std::string(path);
    if (!sized_) return Where() + "no size before it";
    if (manifest_.hash != HashAlgorithm::kNone && !digest_)
      return Where() + "no " + std::string(NameOf(manifest_.hash)) + " hash before it";
    if (manifest_.entries.size() >= kMostEntries) return Where() + "more files than a manifest may list";
    manifest_.entries.push_back({manifest_.paths.size(), static_cast<std::uint32_t>(path.size()),
                                 static_cast<std::uint32_t>(LineNumber()), size_, *crc, modified_});
    manifest_.paths.insert(manifest_.paths.end(), path.begin(), path.end());
    if (digest_) {
      const std::span<const std::uint8_t> value = digest_->Value();
      manifest_.digests.insert(manifest_.digests.end(), value.begin(), value.end());
    }
    sized_ = false;
    digest_.reset();
    return std::nullopt;
  }

  // A line not yet ended that has grown past any manifest's.
  // Every line taken: the manifest, once it is whole and consistent.
  std::variant<Manifest, std::string> End() override {
    if (!headed_) return File() + ": empty";
    if (!ended_) return File() + ": cut short: no drive line at the end";
    if (checked_ && !sealed_) return File() + ": cut short: no check line at the end";
    if (std::optional<std::string> twice = Twice(manifest_)) return std::move(*twice);
    // The drive's CRC follows from the files' CRCs and sizes, in order.
    std::uint32_t crc = 0;
    std::uint64_t bytes = 0;
    for (const Manifest::Entry& entry : manifest_.entries) {
      crc = CombineCrc(crc, entry.crc, entry.size);
      bytes += entry.size;
    }
    if (!manifest_.complete) {  // no drive CRC: its bytes still follow
      if (bytes != manifest_.driveBytes)
        return File() + ": damaged or edited: its lines give " + std::to_string(bytes) + " bytes, its drive line " +
               std::to_string(manifest_.driveBytes);
    } else {
      if (!manifest_.lacking.empty()) return File() + ": unreadable paths, yet a drive CRC";
      if (crc != manifest_.driveCrc || bytes != manifest_.driveBytes) {
        return File() + ": damaged or edited: its lines give " + FormatCrc(crc) + " and " + std::to_string(bytes) +
               " bytes, its drive line " + FormatCrc(manifest_.driveCrc) + " and " +
               std::to_string(manifest_.driveBytes);
      }
    }
    // Its patterns, times and every other line, where it checks them.
    if (checked_ && (lines_ ^ kCrcPreset) != check_)
      return File() + ": damaged or edited: its lines give the check " + FormatCrc(lines_ ^ kCrcPreset) +
             ", its last line " + FormatCrc(check_);
    return std::move(manifest_);
  }

 private:
  Manifest manifest_;
  std::uint64_t size_ = 0;  // from the comment before a file's line
  FileTime modified_ = Manifest::kNoTime;
  bool sized_ = false;
  std::optional<Digest> digest_;  // from the comment after the size, where the manifest keeps hashes
  std::string hashLine_;          // how such a comment begins: "; sha256:"
  std::uint64_t unreadableLines_ = 0;
  bool headed_ = false;
  bool ended_ = false;
  bool checked_ = false;              // its last line checks every line (manifests since times kept any year)
  bool sealed_ = false;               // that line has come
  std::uint32_t lines_ = kCrcPreset;  // the CRC register of the lines it checks
  std::uint32_t check_ = 0;           // what its last line says they give
};

}  // namespace

std::unique_ptr<ListParser> MakeManifestParser(const std::string& file, std::uint64_t bytes) {
  return std::make_unique<ManifestParser>(file, bytes);
}

std::variant<Manifest, std::string> ReadManifest(const std::string& file) {
  return ReadList(file, [&file](std::uint64_t bytes) { return MakeManifestParser(file, bytes); });
}

std::variant<Manifest, std::string> ParseManifest(std::string_view text, const std::string& file) {
  return ParseList(text, [&file](std::uint64_t bytes) { return MakeManifestParser(file, bytes); });
}

std::optional<std::size_t> Manifest::Index() {
  std::size_t size = 2;
  while (size < 2 * entries.size()) size *= 2;
  slots_.assign(size, kEmpty);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const std::string_view path = PathOf(entries[i]);
    for (std::size_t slot = std::hash<std::string_view>{}(path) & (size - 1);; slot = (slot + 1) & (size - 1)) {
      if (slots_[slot] == kEmpty) {
        slots_[slot] = static_cast<std::uint32_t>(i);
        break;
      }
      if (PathOf(entries[slots_[slot]]) == path) return i;
    }
  }
  return std::nullopt;
}

std::optional<std::size_t> Manifest::Find(std::string_view path) const {
  if (slots_.empty()) return std::nullopt;
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t slot = std::hash<std::string_view>{}(path)&mask; slots_[slot] != kEmpty; slot = (slot + 1) & mask)
    if (PathOf(entries[slots_[slot]]) == path) return slots_[slot];
  return std::nullopt;
}

std::variant<std::shared_ptr<const Exclusions>, std::string> ExclusionsOf(const std::vector<std::string>& patterns) {
  auto exclusions = std::make_shared<Exclusions>();
  for (const std::string& pattern : patterns) {
    if (std::optional<std::string> wrong = exclusions->Add(pattern)) return *wrong + ": " + EscapeName(pattern);
  }
  return exclusions;
}

}  // namespace pelorin
