/*
 * Picks the parser for a list by its first line that is not blank, then leaves the rest to it.
 * Both entry points hand a ChoosingParser to the shared line reader, once from a file and once
 * from memory. Its Take holds back the choice while lines are blank; after that Take, TooLong and
 * End all pass to the chosen parser, whose result is the caller's.
 */
#include "expected_list.h"

#include <cstdint>
#include <memory>
#include <optional>

#include "hash_list.h"
#include "list_lines.h"
#include "sfv_list.h"

namespace pelorin {

namespace {

// Counts the blank lines at the start, then hands every line to the parser
// the first other line calls for, the blank ones first, so that its line
// numbers are the file's.
class ChoosingParser final : public ListParser {
 public:
  ChoosingParser(const std::string& file, std::uint64_t bytes, HashAlgorithm given)
      : ListParser(file), file_(file), bytes_(bytes), given_(given) {}

  std::optional<std::string> Take(std::string_view line) override {
    if (!chosen_) {
      std::string_view bare = line;
      // `bare` serves the choice alone: the chosen parser is handed `line` itself, mark and CR
      // included. Past the first line a mark is ordinary text.
      if (LineNumber() == 0 && bare.starts_with("\xEF\xBB\xBF")) bare.remove_prefix(3);
      if (bare.ends_with('\r')) bare.remove_suffix(1);
      if (bare.empty()) {
        Count();
        return std::nullopt;
      }
      if (bare.starts_with("; pelorin-scan ")) {
        Choose(Kind::kOwn);
      } else {
        // A manifest's heading was tested before this, so `given_` cannot turn a manifest into a
        // hash list. It does overrule the look of any other line.
        const bool hashes = given_ != HashAlgorithm::kNone || bare.starts_with('#') || IsHashListLine(bare) ||
                            AlgorithmOfListName(file_).has_value();
        Choose(hashes ? Kind::kHashes : Kind::kSfv);
      }
    }
    return chosen_->Take(line);
  }

  [[nodiscard]] std::string TooLong() const override { return chosen_ ? chosen_->TooLong() : ListParser::TooLong(); }

  std::variant<Manifest, std::string> End() override {
    if (!chosen_) Choose(Kind::kOwn);  // says it is empty
    return chosen_->End();
  }

 private:
  enum class Kind { kOwn, kHashes, kSfv };
  void Choose(Kind kind) {
    switch (kind) {
      case Kind::kOwn:
        chosen_ = MakeManifestParser(file_, bytes_);
        break;
      case Kind::kHashes:
        chosen_ = MakeHashListParser(file_, bytes_, given_);
        break;
      case Kind::kSfv:
        chosen_ = MakeSfvParser(file_, bytes_);
        break;
    }
    for (std::size_t blank = 0; blank < LineNumber(); ++blank) chosen_->Take({});
  }

  // A reference: the caller's string must outlive the parser.
  const std::string& file_;
  const std::uint64_t bytes_;
  const HashAlgorithm given_;
  std::unique_ptr<ListParser> chosen_;
};

}  // namespace

std::variant<Manifest, std::string> ReadExpectedList(const std::string& file, HashAlgorithm given) {
  return ReadList(file,
                  [&file, given](std::uint64_t bytes) { return std::make_unique<ChoosingParser>(file, bytes, given); });
}

std::variant<Manifest, std::string> ParseExpectedList(std::string_view text, const std::string& file,
                                                      HashAlgorithm given) {
  return ParseList(
      text, [&file, given](std::uint64_t bytes) { return std::make_unique<ChoosingParser>(file, bytes, given); });
}

}  // namespace pelorin
