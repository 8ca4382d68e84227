/*
 * Gives a list of files to a ListParser one line at a time, from a file read in blocks or from
 * text in memory. Both readers make the parser, call Take for each line, stop at the first message
 * it returns, and otherwise return what End gives. The base parser adds what its kinds share: the
 * line count behind each message, and the entries of another tool's list.
 */
#include "list_lines.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

#include "escape_name.h"
#include "foreign_path.h"
#include "unique_file.h"

namespace pelorin {

namespace {

constexpr std::size_t kReadSize = std::size_t{1} << 20;

}  // namespace

ListParser::ListParser(const std::string& file) : file_(EscapeName(file)) {}

// The line refused here has not been counted yet, hence one past the last number.
std::string ListParser::TooLong() const {
  return file_ + ":" + std::to_string(number_ + 1) + ": a line longer than any manifest's";
}

std::string ListParser::Where() const { return file_ + ":" + std::to_string(number_) + ": "; }

std::optional<std::string> ListParser::Twice(Manifest& manifest) const {
  const std::optional<std::size_t> twice = manifest.Index();
  if (!twice) return std::nullopt;
  const Manifest::Entry& entry = manifest.entries[*twice];
  return file_ + ":" + std::to_string(entry.line) + ": listed twice: " + std::string(manifest.PathOf(entry));
}

std::variant<std::string_view, std::string> ListParser::Bare(std::string_view line) {
  Count();
  // ReadList checks only the unended rest of a block, so a line whose end came just past the limit
  // is refused here, before anything is dropped from it.
  if (line.size() > kLongestLine) return Where() + "a line longer than any manifest's";
  if (number_ == 1 && line.starts_with("\xEF\xBB\xBF")) line.remove_prefix(3);
  if (line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

void ListParser::Foreign(Manifest& manifest, std::uint64_t bytes, std::size_t shortest) {
  manifest.sized = false;
  manifest.namesEveryFile = false;
  // A guess at the room needed: 1100 bytes with a shortest line of 11 reserve 100 entries, and 0
  // bytes reserve none. `shortest` must not be 0.
  manifest.entries.reserve(static_cast<std::size_t>(bytes / shortest));
  manifest.paths.reserve(static_cast<std::size_t>(bytes));
}

std::optional<std::string> ListParser::AddForeign(Manifest& manifest, std::string_view name, bool backslashSeparates,
                                                  std::uint32_t crc) const {
  std::variant<std::string, PathRefusal> path = ForeignPath(name, backslashSeparates);
  if (const auto* refused = std::get_if<PathRefusal>(&path)) return Where() + refused->reason + ": " + EscapeName(name);
  // Entries are indexed by 32-bit places.
  if (manifest.entries.size() >= UINT32_MAX - 1) return Where() + "more files than a list may name";
  const std::string& kept = std::get<std::string>(path);
  // The entry keeps its path's offset and length in `paths`, so it is made before the path's bytes
  // are added there.
  manifest.entries.push_back({manifest.paths.size(), static_cast<std::uint32_t>(kept.size()),
                              static_cast<std::uint32_t>(number_), 0, crc, Manifest::kNoTime});
  manifest.paths.insert(manifest.paths.end(), kept.begin(), kept.end());
  return std::nullopt;
}

std::variant<Manifest, std::string> ReadList(const std::string& file, const MakeListParser& make) {
  const UniqueFile in(std::fopen(file.c_str(), "rb"));
  if (!in) return EscapeName(file) + ": cannot be read: " + std::strerror(errno);
  std::error_code unknown;
  const std::uintmax_t bytes =
      std::filesystem::is_regular_file(file, unknown) ? std::filesystem::file_size(file, unknown) : 0;
  const std::unique_ptr<ListParser> parser = make(unknown ? 0 : bytes);
  // It grows only with a line longer than a block.
  std::vector<char> buffer(2 * kReadSize);
  std::size_t kept = 0;  // the start of a line not yet ended, moved to the front
  for (;;) {
    // Each read has at least one block free. The buffer doubles from 2 MiB up to 17 MiB and one
    // byte, enough for the longest rest kept, 16 MiB, and a block after it.
    if (buffer.size() - kept < kReadSize) buffer.resize(std::min(2 * buffer.size(), kReadSize + kLongestLine + 1));
    const std::size_t got = std::fread(buffer.data() + kept, 1, buffer.size() - kept, in.get());
    if (got == 0) {
      if (std::ferror(in.get()) != 0) return EscapeName(file) + ": cannot be read: " + std::strerror(errno);
      break;
    }
    const std::string_view text(buffer.data(), kept + got);
    std::size_t start = 0;
    for (std::size_t end = 0; (end = text.find('\n', start)) != std::string_view::npos; start = end + 1) {
      if (std::optional<std::string> wrong = parser->Take(text.substr(start, end - start))) return std::move(*wrong);
    }
    // With "ab\ncd" in the buffer, start is 3 and kept is 2: "cd" moves to the front and the next
    // block is read in behind it.
    kept = text.size() - start;
    if (kept > kLongestLine) return parser->TooLong();
    std::memmove(buffer.data(), buffer.data() + start, kept);
  }
  // The last line may lack a line feed. A file that ends with one leaves nothing here, so no empty
  // line is taken.
  if (kept > 0) {
    if (std::optional<std::string> wrong = parser->Take(std::string_view(buffer.data(), kept)))
      return std::move(*wrong);
  }
  return parser->End();
}

std::variant<Manifest, std::string> ParseList(std::string_view text, const MakeListParser& make) {
  const std::unique_ptr<ListParser> parser = make(text.size());
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    if (line.size() > kLongestLine) return parser->TooLong();
    if (std::optional<std::string> wrong = parser->Take(line)) return std::move(*wrong);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  }
  return parser->End();
}

}  // namespace pelorin
