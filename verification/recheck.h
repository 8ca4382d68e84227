#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <variant>
#include <vector>

#include "check_rows.h"
#include "exclusions.h"
#include "manifest_reader.h"

namespace pelorin {

// A check of some of a list's files alone, again: the rows chosen after a
// check, each read anew against the same list, the rest of the tree not.

// The real path (names joined by "/") a path escaped as a manifest's
// lines and a check's rows escape it names: "\\", "\n", "\t" and "\xNN"
// taken back.
[[nodiscard]] std::string UnescapedPath(std::string_view escaped);

// The entries of `full` at `paths` (escaped, as its lines name them; one
// ending in "/" stands for every entry below that directory), with its
// form, hash and the rest of what it says of its files: the list a check
// of those files alone is made against.
[[nodiscard]] Manifest SubsetOf(const Manifest& full, const std::vector<std::string>& paths);

// Patterns that leave out of a scan every path but `paths` (escaped; one
// ending in "/" a directory and all below it) and the directories that
// lead to them: what a check of those files alone reads, and no more.
[[nodiscard]] std::shared_ptr<const Exclusions> OnlyThese(const std::vector<std::string>& paths);

// The paths chosen (escaped; one ending in "/" a directory and all below
// it), told apart from the rest by a lookup for the path and one for each
// directory above it, however many were chosen.
class ChosenPaths {
 public:
  explicit ChosenPaths(const std::vector<std::string>& paths) : paths_(paths.begin(), paths.end()) {}
  // Whether `path` (escaped) is one of them, or below a directory of them.
  [[nodiscard]] bool Contain(std::string_view path) const;

 private:
  std::unordered_set<std::string_view> paths_;  // into the caller's, which outlive this
};

// The rows of a check of `paths` alone, and their counts, without those
// of files it read though not chosen (beside a name no pattern can
// spell), nor new files the list's own patterns leave out.
void KeepChosen(CheckTable& table, const std::vector<std::string>& paths, const Exclusions* listPatterns);

}  // namespace pelorin
