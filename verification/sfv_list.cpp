/*
 * Turns the lines of a name-and-CRC list into manifest entries, one Take call for each line. Take
 * returns nothing for a line it accepted or passed over, and a message for one it refused. End
 * comes last: it refuses a list with no entries or with a repeated path, and otherwise moves the
 * manifest out, so the parser is spent after it.
 */
#include "sfv_list.h"

#include <optional>
#include <string_view>
#include <utility>
#include <variant>

#include "escape_name.h"
#include "manifest.h"
#include "parse_crc.h"

namespace pelorin {

namespace {

class SfvParser final : public ListParser {
 public:
  SfvParser(const std::string& file, std::uint64_t bytes) : ListParser(file) {
    manifest_.format = "sfv";
    // The shortest line is 11 bytes: a one-byte name, a space, 8 digits and a newline.
    Foreign(manifest_, bytes, 11);  // "a 00000000\n"
  }

  std::optional<std::string> Take(std::string_view taken) override {
    std::variant<std::string_view, std::string> bare = Bare(taken);
    if (auto* wrong = std::get_if<std::string>(&bare)) return std::move(*wrong);
    const std::string_view line = std::get<std::string_view>(bare);
    if (line.find_first_not_of(" \t") == std::string_view::npos) return std::nullopt;
    // A manifest of pelorin-scan's whose first line was damaged is refused,
    // never read as a list without its escape rule and its checks.
    if (LineNumber() == 2 && line == kCheckedHeading)
      return File() + ":1: damaged or edited: not the first line of a manifest of pelorin-scan";
    if (line.starts_with(';')) return std::nullopt;
    if (line.find('\0') != std::string_view::npos) return Where() + "a NUL byte, which no name holds";
    // Splitting at the last space lets a name hold spaces: "my file.txt 0A1B2C3D" gives "my
    // file.txt" and "0A1B2C3D".
    const std::size_t space = line.rfind(' ');
    if (space == std::string_view::npos) return Where() + "not a name and a CRC";
    const std::string_view digits = line.substr(space + 1);
    const std::optional<std::uint32_t> crc = ParseCrc(digits);
    if (!crc) return Where() + "not a CRC of 8 hexadecimal digits: " + EscapeName(digits);
    return AddForeign(manifest_, line.substr(0, space), true, *crc);
  }

  std::variant<Manifest, std::string> End() override {
    if (manifest_.entries.empty()) return File() + ": names no file: neither an SFV file nor a manifest";
    // Repeats are looked for only here, once every entry is in.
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
