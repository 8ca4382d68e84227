#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "name_path.h"
#include "path_glob.h"

namespace pelorin {

// Paths left out of a scan, by patterns in the syntax of .gitignore files,
// anchored at the drive's root: "*.tmp" (a name at any depth), "/top" and
// "a/b" (from the root), "dir/" (directories only), "**/cache/" ("**" for
// any number of directories), "!keep.tmp" (taken back in), "\#" and "\!"
// for a first character taken as it is. "*", "?" and "[a-z]" never match a
// "/"; "[[:digit:]]" and the other POSIX classes, "\" before a character
// taken as it is, trailing spaces dropped unless escaped, all as git reads
// them, and a pattern git would match nothing with matches nothing here
// ("a[b", never closed). The last pattern that matches a path decides; a directory left out
// is never entered, so nothing below it can be taken back in. Patterns and
// paths are compared in Unicode's composed form, as names are compared
// elsewhere: a pattern leaves out a name however the drive spells it.
class Exclusions {
 public:
  // Adds one pattern; blank lines and "#" comments add nothing. What is
  // wrong with it, if anything.
  std::optional<std::string> Add(std::string_view line);
  // The patterns as given, blank lines and comments left out.
  [[nodiscard]] const std::vector<std::string>& Given() const noexcept { return given_; }
  [[nodiscard]] bool Empty() const noexcept { return patterns_.empty(); }
  // Whether `path` (relative to the root, names joined by "/") is left out.
  [[nodiscard]] bool Excludes(std::string_view path, bool isDirectory) const;
  // Whether the file at `path` is left out, itself or by a directory
  // above it: what a walk would never have come to.
  [[nodiscard]] bool ExcludesWithin(std::string_view path) const;
  // The same for `name` in `directory`, as the walk meets it.
  [[nodiscard]] bool Excludes(const NameNode* directory, std::string_view name, bool isDirectory) const;
  // How many patterns a path is matched against one by one: those with a
  // "*", "?" or "[...]" that counts (other than a trailing "/**"); every
  // other is found by a lookup, however many of them there are.
  [[nodiscard]] std::size_t MatchedOneByOne() const noexcept { return globs_.size(); }

 private:
  struct Pattern {
    PathGlob glob;
    bool negated = false;
    bool directoriesOnly = false;
    bool anchored = false;  // matched against the whole path, else against the last name
  };
  // The same for `path` already in composed form.
  [[nodiscard]] bool ExcludesComposed(std::string_view path, bool isDirectory) const;
  // The decision for `name` (composed) in `directory`, whose path, where
  // not given, is made only for a pattern that needs more than the name.
  [[nodiscard]] bool Decide(const NameNode* directory, std::string_view name, std::optional<std::string_view> path,
                            bool isDirectory) const;
  // The last of the patterns naming one fixed text, and the last of them
  // that names files too: of two such, the later decides.
  struct Last {
    std::uint32_t any = kNone;
    std::uint32_t files = kNone;
  };
  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>{}(text); }
  };
  using FixedTexts = std::unordered_map<std::string, Last, TextHash, std::equal_to<>>;
  static constexpr std::uint32_t kNone = UINT32_MAX;

  // Notes pattern `index`, of fixed `text`, in `texts`.
  void AddFixed(FixedTexts& texts, std::string text, std::uint32_t index);

  std::vector<Pattern> patterns_;
  FixedTexts names_;                  // unanchored, matched against the last name
  FixedTexts paths_;                  // anchored, against the whole path
  FixedTexts insides_;                // "a/b/**", against each directory above the path
  std::vector<std::uint32_t> globs_;  // the rest, in order
  std::vector<std::string> given_;
};

}  // namespace pelorin
