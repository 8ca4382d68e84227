#include "sfv_list.h"

#include <optional>
#include <string_view>
#include <utility>
#include <variant>

#include "escape_name.h"
#include "foreign_path.h"
#include "manifest.h"
#include "parse_crc.h"

namespace pelorin {

namespace {

// Entries are indexed by 32-bit places.
constexpr std::size_t kMostEntries = UINT32_MAX - 1;

class SfvParser final : public ListParser {
 public:
  SfvParser(const std::string& file, std::uint64_t bytes) : ListParser(file) {
    manifest_.format = "sfv";
    manifest_.sized = false;
    manifest_.namesEveryFile = false;
    // The shortest line, "a 00000000\n", takes 11 bytes.
    manifest_.entries.reserve(static_cast<std::size_t>(bytes / 11));
    manifest_.paths.reserve(static_cast<std::size_t>(bytes));
  }

  std::optional<std::string> Take(std::string_view line) override {
    Count();
    if (line.size() > kLongestLine) return Where() + "a line longer than any manifest's";
    if (LineNumber() == 1 && line.starts_with("\xEF\xBB\xBF")) line.remove_prefix(3);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.find_first_not_of(" \t") == std::string_view::npos) return std::nullopt;
    // A manifest of pelorin-scan's whose first line was damaged is refused,
    // never read as a list without its escape rule and its checks.
    if (LineNumber() == 2 && line == kCheckedHeading)
      return File() + ":1: damaged or edited: not the first line of a manifest of pelorin-scan";
    if (line.starts_with(';')) return std::nullopt;
    if (line.find('\0') != std::string_view::npos) return Where() + "a NUL byte, which no name holds";
    const std::size_t space = line.rfind(' ');
    if (space == std::string_view::npos) return Where() + "not a name and a CRC";
    const std::string_view digits = line.substr(space + 1);
    const std::optional<std::uint32_t> crc = ParseCrc(digits);
    if (!crc) return Where() + "not a CRC of 8 hexadecimal digits: " + EscapeName(digits);
    const std::string_view name = line.substr(0, space);
    std::variant<std::string, PathRefusal> path = ForeignPath(name, true);
    if (const auto* refused = std::get_if<PathRefusal>(&path))
      return Where() + refused->reason + ": " + EscapeName(name);
    if (manifest_.entries.size() >= kMostEntries) return Where() + "more files than a list may name";
    const std::string& kept = std::get<std::string>(path);
    manifest_.entries.push_back({manifest_.paths.size(), static_cast<std::uint32_t>(kept.size()),
                                 static_cast<std::uint32_t>(LineNumber()), 0, *crc, Manifest::kNoTime});
    manifest_.paths.insert(manifest_.paths.end(), kept.begin(), kept.end());
    return std::nullopt;
  }

  std::variant<Manifest, std::string> End() override {
    if (manifest_.entries.empty()) return File() + ": names no file: neither an SFV file nor a manifest";
    if (std::optional<std::string> twice = Twice(manifest_)) return std::move(*twice);
    return std::move(manifest_);
  }

 private:
  Manifest manifest_;
};

}  // namespace

std::unique_ptr<ListParser> MakeSfvParser(const std::string& file, std::uint64_t bytes) {
  return std::make_unique<SfvParser>(file, bytes);
}

}  // namespace pelorin
