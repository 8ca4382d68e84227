#include "exclusions.h"

#include "escape_name.h"
#include "unicode_form.h"

namespace pelorin {

namespace {

// Git's rule: trailing spaces go, but not one a "\" escapes, nor any before it.
std::string_view WithoutTrailingSpaces(std::string_view line) {
  std::size_t spaces = std::string_view::npos;  // where the last run of them starts
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] == ' ') {
      if (spaces == std::string_view::npos) spaces = i;
      continue;
    }
    if (line[i] == '\\' && ++i == line.size()) return line;
    spaces = std::string_view::npos;
  }
  return line.substr(0, spaces);
}

// `text` in composed form, kept in `storage` where that differs; as it is
// where it is not UTF-8, which no pattern can be.
std::string_view Composed(std::string_view text, std::string& storage) {
  bool ascii = true;  // most names: nothing to compose
  for (const char c : text) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii) return text;
  std::optional<std::string> composed = ComposedForm(text);
  if (!composed) return text;
  storage = std::move(*composed);
  return storage;
}

}  // namespace

std::optional<std::string> Exclusions::Add(std::string_view line) {
  line = WithoutTrailingSpaces(line);
  if (line.empty() || line.front() == '#') return std::nullopt;
  // Kept in manifests, whose every line is printable UTF-8.
  if (!IsPrintableText(line)) return "a pattern with a control character or bytes that are not UTF-8";
  std::string storage;
  std::string_view glob = Composed(line, storage);
  const bool negated = glob.front() == '!';
  if (negated) glob.remove_prefix(1);  // "\!" and "\#" are escapes like any other
  const bool directoriesOnly = glob.ends_with('/');
  if (directoriesOnly) glob.remove_suffix(1);
  const bool anchored = glob.find('/') != std::string_view::npos;
  if (glob.starts_with('/')) glob.remove_prefix(1);
  if (glob.empty()) return "a pattern that names nothing: " + std::string(line);
  patterns_.push_back({PathGlob(glob, anchored), negated, directoriesOnly, anchored});
  given_.emplace_back(line);
  return std::nullopt;
}

bool Exclusions::Excludes(const NameNode* directory, std::string_view name, bool isDirectory) const {
  std::string storage;
  return Decide(directory, Composed(name, storage), std::nullopt, isDirectory);
}

bool Exclusions::ExcludesWithin(std::string_view path) const {
  std::string storage;
  path = Composed(path, storage);  // "/" composes with nothing: each name is in its own composed form
  for (std::size_t slash = path.find('/'); slash != std::string_view::npos; slash = path.find('/', slash + 1))
    if (ExcludesComposed(path.substr(0, slash), true)) return true;
  return ExcludesComposed(path, false);
}

bool Exclusions::Excludes(std::string_view path, bool isDirectory) const {
  std::string storage;
  return ExcludesComposed(Composed(path, storage), isDirectory);
}

bool Exclusions::ExcludesComposed(std::string_view path, bool isDirectory) const {
  const std::size_t slash = path.rfind('/');
  return Decide(nullptr, slash == std::string_view::npos ? path : path.substr(slash + 1), path, isDirectory);
}

bool Exclusions::Decide(const NameNode* directory, std::string_view name, std::optional<std::string_view> path,
                        bool isDirectory) const {
  std::string joined;
  std::string composed;
  bool excluded = false;
  for (const Pattern& pattern : patterns_) {
    if (pattern.negated != excluded) continue;  // could change nothing
    if (pattern.directoriesOnly && !isDirectory) continue;
    if (pattern.anchored && !path) {
      joined = PathOf(directory, name, '/');  // patterns join names so on every system
      path = Composed(joined, composed);
    }
    if (pattern.glob.Matches(pattern.anchored ? *path : name)) excluded = !pattern.negated;
  }
  return excluded;
}

}  // namespace pelorin
