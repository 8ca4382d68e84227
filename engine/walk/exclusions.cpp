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
  const auto index = static_cast<std::uint32_t>(patterns_.size());
  patterns_.push_back({PathGlob(glob, anchored), negated, directoriesOnly, anchored});
  given_.emplace_back(line);
  std::optional<PathGlob::Fixed> fixed = patterns_.back().glob.FixedForm();
  if (!fixed)
    globs_.push_back(index);
  else
    AddFixed(fixed->inside ? insides_ : anchored ? paths_ : names_, std::move(fixed->text), index);
  return std::nullopt;
}

void Exclusions::AddFixed(FixedTexts& texts, std::string text, std::uint32_t index) {
  Last& last = texts[std::move(text)];
  last.any = index;
  if (!patterns_[index].directoriesOnly) last.files = index;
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
  auto needPath = [&] {
    if (path) return;
    joined = PathOf(directory, name, '/');  // patterns join names so on every system
    path = Composed(joined, composed);
  };
  // The last pattern that matches decides: the last of the fixed ones,
  // found by lookups, unless a glob after it matches too.
  std::uint32_t decides = kNone;
  auto lookUp = [&](const FixedTexts& texts, std::string_view text) {
    const auto found = texts.find(text);
    if (found == texts.end()) return;
    const std::uint32_t last = isDirectory ? found->second.any : found->second.files;
    if (last != kNone && (decides == kNone || last > decides)) decides = last;
  };
  lookUp(names_, name);
  if (!paths_.empty() || !insides_.empty()) {
    needPath();
    lookUp(paths_, *path);
    if (!insides_.empty())
      for (std::size_t slash = path->find('/'); slash != std::string_view::npos; slash = path->find('/', slash + 1))
        lookUp(insides_, path->substr(0, slash));
  }
  for (auto glob = globs_.rbegin(); glob != globs_.rend() && (decides == kNone || *glob > decides); ++glob) {
    const Pattern& pattern = patterns_[*glob];
    if (pattern.directoriesOnly && !isDirectory) continue;
    if (pattern.anchored) needPath();
    if (pattern.glob.Matches(pattern.anchored ? *path : name)) {
      decides = *glob;
      break;
    }
  }
  return decides != kNone && !patterns_[decides].negated;
}

}  // namespace pelorin
