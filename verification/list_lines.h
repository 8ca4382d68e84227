#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "manifest_reader.h"

namespace pelorin {

// A list of files and their CRCs taken a line at a time as it is read:
// pelorin-scan's own manifest, or a checksum file of another tool's.
// Its messages name the file and the line.
class ListParser {
 public:
  explicit ListParser(const std::string& file);
  virtual ~ListParser() = default;
  ListParser(const ListParser&) = delete;
  ListParser& operator=(const ListParser&) = delete;

  // The next line, without its line feed; what is wrong with it, if anything.
  virtual std::optional<std::string> Take(std::string_view line) = 0;
  // A line not yet ended that has grown past any list's.
  [[nodiscard]] virtual std::string TooLong() const;
  // Every line taken: the entries, once they are whole and consistent.
  virtual std::variant<Manifest, std::string> End() = 0;

 protected:
  // A line taken: its number.
  std::size_t Count() { return ++number_; }
  [[nodiscard]] std::size_t LineNumber() const { return number_; }
  // "FILE:LINE: ", made only for a message: most lines need none.
  [[nodiscard]] std::string Where() const;
  // The file, as messages show it.
  [[nodiscard]] const std::string& File() const { return file_; }
  // Indexes the entries; where a path is named twice, what says so.
  [[nodiscard]] std::optional<std::string> Twice(Manifest& manifest) const;
  // Counts a line taken and makes it bare: a byte order mark before the
  // first and a carriage return at its end dropped. Or, where it is longer
  // than any list's, what says so.
  std::variant<std::string_view, std::string> Bare(std::string_view line);
  // Another tool's list of a file of `bytes` bytes, whose shortest file
  // line takes `shortest`: no sizes, nor every file named; room made.
  static void Foreign(Manifest& manifest, std::uint64_t bytes, std::size_t shortest);
  // A file of another tool's list, named as it names it (see ForeignPath),
  // added to `manifest` with `crc` at this line; or why it is refused.
  [[nodiscard]] std::optional<std::string> AddForeign(Manifest& manifest, std::string_view name,
                                                      bool backslashSeparates, std::uint32_t crc) const;

 private:
  const std::string file_;
  std::size_t number_ = 0;  // of the line last taken
};

// Longer than any path a scan can meet, escaped (a tree may be as deep as
// its file system lets it be, past PATH_MAX): a line past it is garbage,
// refused before it is held whole.
inline constexpr std::size_t kLongestLine = std::size_t{16} << 20;

// Makes the parser for a list of `bytes` bytes (0 where not known).
using MakeListParser = std::function<std::unique_ptr<ListParser>(std::uint64_t bytes)>;

// Reads `file` a block at a time and gives it to the parser a line at a
// time, so that a file of one endless line (a device, say) is refused
// without being held whole.
std::variant<Manifest, std::string> ReadList(const std::string& file, const MakeListParser& make);
// The same for a list's text already in memory.
std::variant<Manifest, std::string> ParseList(std::string_view text, const MakeListParser& make);

}  // namespace pelorin
