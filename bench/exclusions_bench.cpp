// A check of every row of a large check again: the patterns it reads by
// ("*", then each chosen file and the directories to it taken back in),
// decided for each file of the drive by Exclusions, and by the walk's
// former way, each pattern matched in turn, as the baseline. Prints, for
// each count of rows, "rows=N files=F lookup_seconds=S matched_seconds=M
// ratio=R"; the baseline is left out past --baseline-rows (default 4000),
// where it would take hours.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "exclusions.h"
#include "path_glob.h"

namespace {

struct Tree {
  std::vector<std::string> patterns;
  std::vector<std::string> files;  // half of them chosen
};

Tree TreeOf(std::size_t rows) {
  Tree tree;
  tree.patterns.emplace_back("*");
  for (std::size_t d = 0; d < 300 && d < rows; ++d) tree.patterns.push_back("!/d" + std::to_string(d) + "/");
  for (std::size_t i = 0; i < rows; ++i) {
    const std::string directory = "d" + std::to_string(i % 300);
    tree.patterns.push_back("!/" + directory + "/f" + std::to_string(i));
    tree.files.push_back(directory + "/f" + std::to_string(i));
    tree.files.push_back(directory + "/g" + std::to_string(i));
  }
  return tree;
}

// The former decision: every pattern that could change it matched in turn.
struct Matched {
  struct Pattern {
    pelorin::PathGlob glob;
    bool negated;
    bool directoriesOnly;
    bool anchored;
  };
  std::vector<Pattern> patterns;

  explicit Matched(const std::vector<std::string>& lines) {
    for (std::string_view glob : lines) {
      const bool negated = glob.starts_with('!');
      if (negated) glob.remove_prefix(1);
      const bool directoriesOnly = glob.ends_with('/');
      if (directoriesOnly) glob.remove_suffix(1);
      const bool anchored = glob.find('/') != std::string_view::npos;
      if (glob.starts_with('/')) glob.remove_prefix(1);
      patterns.push_back({pelorin::PathGlob(glob, anchored), negated, directoriesOnly, anchored});
    }
  }
  [[nodiscard]] bool Excludes(std::string_view path, bool isDirectory) const {
    const std::string_view name = path.substr(path.rfind('/') + 1);
    bool excluded = false;
    for (const Pattern& pattern : patterns) {
      if (pattern.negated != excluded || (pattern.directoriesOnly && !isDirectory)) continue;
      if (pattern.glob.Matches(pattern.anchored ? path : name)) excluded = !pattern.negated;
    }
    return excluded;
  }
  [[nodiscard]] bool ExcludesWithin(std::string_view path) const {
    for (std::size_t slash = path.find('/'); slash != std::string_view::npos; slash = path.find('/', slash + 1))
      if (Excludes(path.substr(0, slash), true)) return true;
    return Excludes(path, false);
  }
};

template <typename Decide>
double SecondsOf(const std::vector<std::string>& files, std::size_t& excluded, Decide decide) {
  const auto start = std::chrono::steady_clock::now();
  excluded = 0;
  for (const std::string& file : files) excluded += static_cast<std::size_t>(decide(file));
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t baselineRows = 4000;
  if (argc == 3 && std::string_view(argv[1]) == "--baseline-rows") baselineRows = std::strtoul(argv[2], nullptr, 10);
  for (const std::size_t rows : {1000U, 2000U, 4000U, 100'000U}) {
    const Tree tree = TreeOf(rows);
    pelorin::Exclusions exclusions;
    for (const std::string& pattern : tree.patterns)
      if (exclusions.Add(pattern)) return 2;
    std::size_t excluded = 0;
    const double lookup =
        SecondsOf(tree.files, excluded, [&](const std::string& f) { return exclusions.ExcludesWithin(f); });
    if (excluded != rows) return 1;  // every file not chosen, and no other
    std::printf("rows=%zu files=%zu lookup_seconds=%.6f", rows, tree.files.size(), lookup);
    if (rows <= baselineRows) {
      const Matched matched(tree.patterns);
      const double baseline =
          SecondsOf(tree.files, excluded, [&](const std::string& f) { return matched.ExcludesWithin(f); });
      if (excluded != rows) return 1;
      std::printf(" matched_seconds=%.6f ratio=%.1f", baseline, baseline / lookup);
    }
    std::printf("\n");
  }
  return 0;
}
