#include "expected_list.h"

#include <cstdint>
#include <memory>
#include <optional>

#include "list_lines.h"
#include "sfv_list.h"

namespace pelorin {

namespace {

// Counts the blank lines at the start, then hands every line to the parser
// the first other line calls for, the blank ones first, so that its line
// numbers are the file's.
class ChoosingParser final : public ListParser {
 public:
  ChoosingParser(const std::string& file, std::uint64_t bytes) : ListParser(file), file_(file), bytes_(bytes) {}

  std::optional<std::string> Take(std::string_view line) override {
    if (!chosen_) {
      std::string_view bare = line;
      if (LineNumber() == 0 && bare.starts_with("\xEF\xBB\xBF")) bare.remove_prefix(3);
      if (bare.ends_with('\r')) bare.remove_suffix(1);
      if (bare.empty()) {
        Count();
        return std::nullopt;
      }
      Choose(bare.starts_with("; pelorin-scan "));
    }
    return chosen_->Take(line);
  }

  [[nodiscard]] std::string TooLong() const override { return chosen_ ? chosen_->TooLong() : ListParser::TooLong(); }

  std::variant<Manifest, std::string> End() override {
    if (!chosen_) Choose(true);  // says it is empty
    return chosen_->End();
  }

 private:
  void Choose(bool own) {
    chosen_ = own ? MakeManifestParser(file_, bytes_) : MakeSfvParser(file_, bytes_);
    for (std::size_t blank = 0; blank < LineNumber(); ++blank) chosen_->Take({});
  }

  const std::string& file_;
  const std::uint64_t bytes_;
  std::unique_ptr<ListParser> chosen_;
};

}  // namespace

std::variant<Manifest, std::string> ReadExpectedList(const std::string& file) {
  return ReadList(file, [&file](std::uint64_t bytes) { return std::make_unique<ChoosingParser>(file, bytes); });
}

std::variant<Manifest, std::string> ParseExpectedList(std::string_view text, const std::string& file) {
  return ParseList(text, [&file](std::uint64_t bytes) { return std::make_unique<ChoosingParser>(file, bytes); });
}

}  // namespace pelorin
