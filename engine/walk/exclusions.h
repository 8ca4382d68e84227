#pragma once

#include <optional>
#include <string>
#include <string_view>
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
  std::vector<Pattern> patterns_;
  std::vector<std::string> given_;
};

}  // namespace pelorin
