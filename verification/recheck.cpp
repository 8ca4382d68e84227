#include "recheck.h"

#include <algorithm>
#include <charconv>
#include <set>
#include <unordered_set>

#include "escape_name.h"

namespace pelorin {

std::string UnescapedPath(std::string_view escaped) {
  std::string path;
  path.reserve(escaped.size());
  for (std::size_t i = 0; i < escaped.size(); ++i) {
    const char c = escaped[i];
    if (c != '\\' || i + 1 == escaped.size()) {
      path += c;
      continue;
    }
    const char next = escaped[++i];
    unsigned value = 0;
    if (next == 'n') {
      path += '\n';
    } else if (next == 't') {
      path += '\t';
    } else if (next == 'x' && i + 2 < escaped.size() &&
               std::from_chars(escaped.data() + i + 1, escaped.data() + i + 3, value, 16).ptr ==
                   escaped.data() + i + 3) {
      path += static_cast<char>(value);
      i += 2;
    } else {
      path += next;  // "\\", and whatever else is taken as it is
    }
  }
  return path;
}

Manifest SubsetOf(const Manifest& full, const std::vector<std::string>& paths) {
  Manifest subset;
  subset.format = full.format;
  subset.sized = full.sized;
  subset.namesEveryFile = full.namesEveryFile;
  subset.givesCrc = full.givesCrc;
  subset.everyFileBelow = full.everyFileBelow;
  subset.hashByLength = full.hashByLength;
  subset.byName = full.byName;
  subset.exclusions = full.exclusions;
  subset.complete = full.complete;
  subset.lacking = full.lacking;
  subset.hash = full.hash;
  const ChosenPaths chosen(paths);
  const std::size_t digestSize = DigestSize(full.hash);
  for (std::size_t i = 0; i < full.entries.size(); ++i) {
    const Manifest::Entry& entry = full.entries[i];
    const std::string_view path = full.PathOf(entry);
    if (!chosen.Contain(path)) continue;
    Manifest::Entry kept = entry;
    kept.pathStart = subset.paths.size();
    subset.paths.insert(subset.paths.end(), path.begin(), path.end());
    subset.entries.push_back(kept);
    if (digestSize != 0 && full.digests.size() >= (i + 1) * digestSize) {
      const auto from = full.digests.begin() + static_cast<std::ptrdiff_t>(i * digestSize);
      subset.digests.insert(subset.digests.end(), from, from + static_cast<std::ptrdiff_t>(digestSize));
    }
  }
  return subset;
}

namespace {

// A path as a pattern matches it and nothing else: each character the
// patterns give a meaning to taken as it is by a "\" before it.
std::string Literal(std::string_view path) {
  constexpr std::string_view kMeaningful = "\\*?[]!# ";
  std::string pattern;
  for (const char c : path) {
    if (kMeaningful.find(c) != std::string_view::npos) pattern += '\\';
    pattern += c;
  }
  return pattern;
}

}  // namespace

std::shared_ptr<const Exclusions> OnlyThese(const std::vector<std::string>& paths) {
  auto only = std::make_shared<Exclusions>();
  // Everything is left out, then each path taken back in, with the
  // directories that lead to it: the last pattern that matches decides.
  only->Add("*");
  std::set<std::string> directories;
  std::vector<std::string> taken;
  for (const std::string& escaped : paths) {
    bool whole = escaped.ends_with('/');
    std::string path = UnescapedPath(whole ? std::string_view(escaped).substr(0, escaped.size() - 1) : escaped);
    // A pattern is printable text: a name that is not is read with the
    // nearest directory above it that is, whole (KeepChosen drops the rest).
    while (!path.empty() && !IsPrintableText(path)) {
      const std::size_t slash = path.rfind('/');
      path.resize(slash == std::string::npos ? 0 : slash);
      whole = true;
    }
    if (path.empty()) {
      if (whole) taken.emplace_back("!*");  // the whole tree, then
      continue;
    }
    for (std::size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1))
      directories.insert(path.substr(0, slash));
    if (whole) {
      directories.insert(path);
      taken.push_back("!/" + Literal(path) + "/**");
    } else {
      taken.push_back("!/" + Literal(path));
    }
  }
  for (const std::string& directory : directories) only->Add("!/" + Literal(directory) + "/");
  for (const std::string& pattern : taken) only->Add(pattern);
  return only;
}

bool ChosenPaths::Contain(std::string_view path) const {
  if (paths_.contains(path)) return true;
  // A directory chosen is every path it starts, up to a "/" of the path.
  for (std::size_t slash = path.find('/'); slash != std::string_view::npos; slash = path.find('/', slash + 1))
    if (paths_.contains(path.substr(0, slash + 1))) return true;
  return false;
}

void KeepChosen(CheckTable& table, const std::vector<std::string>& paths, const Exclusions* listPatterns) {
  const ChosenPaths chosenPaths(paths);
  std::erase_if(table.rows, [&](const CheckRow& row) {
    const bool chosen =
        chosenPaths.Contain(row.path) || (row.verdict == CheckRow::Verdict::kMoved && chosenPaths.Contain(row.from));
    const bool leftOut = row.verdict == CheckRow::Verdict::kNew && listPatterns != nullptr &&
                         listPatterns->ExcludesWithin(UnescapedPath(row.path));
    if (chosen && !leftOut) return false;
    std::uint64_t& count = table.counts.verdicts[static_cast<std::size_t>(row.verdict)];
    count -= std::min<std::uint64_t>(count, 1);
    if (row.otherForm) table.counts.otherForm -= std::min<std::uint64_t>(table.counts.otherForm, 1);
    return true;
  });
}

}  // namespace pelorin
