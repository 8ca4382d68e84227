/*
 * Turns pattern lines into parsed globs and decides by them whether a path is left out. Adding a
 * line strips its markers into flags, so the matcher sees just the glob. A query runs through the
 * stored patterns in the order they were added, and a match can flip the answer. Matching goes
 * byte by byte and recurses at stars.
 */
#include "exclusions.h"

#include "escape_name.h"

namespace pelorin {

namespace {

// Where the bracket expression at `p` (just past "[") ends, and whether `c`
// is in it; npos where it never closes (then "[" is taken as it is).
std::size_t MatchClass(std::string_view p, std::size_t at, char c, bool& in) {
  std::size_t i = at;
  const bool negated = i < p.size() && (p[i] == '!' || p[i] == '^');
  if (negated) ++i;
  bool found = false;
  // A "]" right after the "[" or its negation is a member, not the end: "[]a]" matches "]" or "a".
  bool first = true;
  for (; i < p.size() && (p[i] != ']' || first); first = false) {
    char low = p[i];
    if (low == '\\' && i + 1 < p.size()) low = p[++i];
    ++i;
    char high = low;
    if (i + 1 < p.size() && p[i] == '-' && p[i + 1] != ']') {
      high = p[i + 1];
      // For an escaped upper end, i moves onto the backslash, so the step of two below lands past
      // the escaped character.
      if (high == '\\' && i + 2 < p.size()) high = p[++i + 1];
      i += 2;
    }
    // Compared unsigned, so bytes above 127 sort after ASCII even where char is signed.
    if (static_cast<unsigned char>(c) >= static_cast<unsigned char>(low) &&
        static_cast<unsigned char>(c) <= static_cast<unsigned char>(high))
      found = true;
  }
  if (i >= p.size()) return std::string_view::npos;
  in = found != negated;
  return i + 1;
}

// Glob matching with "**" as whole names crossing directories.
bool Match(std::string_view p, std::string_view s) {
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < p.size()) {
    const bool segmentStart = i == 0 || p[i - 1] == '/';
    if (segmentStart && p.substr(i, 2) == "**" && (i + 2 == p.size() || p[i + 2] == '/')) {
      if (i + 2 == p.size()) return true;  // "a/**": everything inside
      const std::string_view rest = p.substr(i + 3);
      if (Match(rest, s.substr(j))) return true;  // no directory at all
      for (std::size_t k = j; k < s.size(); ++k)
        if (s[k] == '/' && Match(rest, s.substr(k + 1))) return true;
      return false;
    }
    const char c = p[i];
    if (c == '*') {
      while (i < p.size() && p[i] == '*') ++i;
      const std::string_view rest = p.substr(i);
      // The star grows a byte at a time; the rest is tried before the "/" check, since it may
      // itself begin with "/".
      for (std::size_t k = j;; ++k) {
        if (Match(rest, s.substr(k))) return true;
        if (k >= s.size() || s[k] == '/') return false;
      }
    }
    if (j >= s.size()) return false;
    if (c == '?') {
      if (s[j] == '/') return false;
    } else if (c == '[') {
      bool in = false;
      const std::size_t end = s[j] == '/' ? std::string_view::npos : MatchClass(p, i + 1, s[j], in);
      if (end != std::string_view::npos) {
        if (!in) return false;
        i = end;
        ++j;
        continue;
      }
      // An unclosed "[" is compared as a plain character; a "/" in the path also lands here and
      // fails.
      if (s[j] != '[') return false;
    } else {
      const char literal = c == '\\' && i + 1 < p.size() ? p[++i] : c;
      if (s[j] != literal) return false;
    }
    ++i;
    ++j;
  }
  return j == s.size();
}

}  // namespace

std::optional<std::string> Exclusions::Add(std::string_view line) {
  // Trailing blanks go, unless escaped.
  while (!line.empty() && line.back() == ' ' && !(line.size() >= 2 && line[line.size() - 2] == '\\'))
    line.remove_suffix(1);
  if (line.empty() || line.front() == '#') return std::nullopt;
  // Kept in manifests, whose every line is printable UTF-8.
  if (!IsPrintableText(line)) return "a pattern with a control character or bytes that are not UTF-8";
  Pattern pattern;
  std::string_view glob = line;
  if (glob.front() == '!') {
    pattern.negated = true;
    glob.remove_prefix(1);
  } else if (glob.starts_with("\\!") || glob.starts_with("\\#")) {
    glob.remove_prefix(1);
  }
  if (glob.ends_with('/')) {
    pattern.directoriesOnly = true;
    glob.remove_suffix(1);
  }
  // Looked for after the trailing "/" is gone but before the leading one goes: "dir/" matches at
  // any depth, "/top" from the root.
  pattern.anchored = glob.find('/') != std::string_view::npos;
  if (glob.starts_with('/')) glob.remove_prefix(1);
  if (glob.empty()) return "a pattern that names nothing: " + std::string(line);
  pattern.glob.assign(glob);
  patterns_.push_back(std::move(pattern));
  given_.emplace_back(line);
  return std::nullopt;
}

bool Exclusions::Excludes(const NameNode* directory, std::string_view name, bool isDirectory) const {
  return Excludes(PathOf(directory, name, '/'), isDirectory);  // patterns join names so on every system
}

bool Exclusions::ExcludesWithin(std::string_view path) const {
  // For "a/b/c", asks about "a" and "a/b" as directories, then "a/b/c" as a file.
  for (std::size_t slash = path.find('/'); slash != std::string_view::npos; slash = path.find('/', slash + 1))
    if (Excludes(path.substr(0, slash), true)) return true;
  return Excludes(path, false);
}

bool Exclusions::Excludes(std::string_view path, bool isDirectory) const {
  const std::size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  bool excluded = false;
  for (const Pattern& pattern : patterns_) {
    // "*.tmp" then "!keep.tmp" takes keep.tmp back in; in the reverse order the "!" pattern is
    // passed over and keep.tmp stays out.
    if (pattern.negated != excluded) continue;  // could change nothing
    if (pattern.directoriesOnly && !isDirectory) continue;
    if (Match(pattern.glob, pattern.anchored ? path : name)) excluded = !pattern.negated;
  }
  return excluded;
}

}  // namespace pelorin
