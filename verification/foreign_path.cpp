#include "foreign_path.h"

#include <vector>

#include "escape_name.h"
#include "manifest.h"

namespace pelorin {

namespace {

constexpr PathRefusal kOutside{"a path outside the root"};
constexpr PathRefusal kNoFile{"not a file's path"};

bool Separator(char c, bool backslashSeparates) { return c == '/' || (backslashSeparates && c == '\\'); }

}  // namespace

std::variant<std::string, PathRefusal> ForeignPath(std::string_view name, bool backslashSeparates) {
  if (name.empty()) return kNoFile;
  if (Separator(name.front(), backslashSeparates)) return kOutside;  // absolute, or "\\server\share"
  if (name.starts_with("\\\\")) return kOutside;                     // a UNC prefix, wherever "\" is a name's own byte
  const bool letter = (name.front() >= 'A' && name.front() <= 'Z') || (name.front() >= 'a' && name.front() <= 'z');
  if (name.size() >= 2 && letter && name[1] == ':') return kOutside;  // "C:\x" and "C:x" alike
  if (Separator(name.back(), backslashSeparates)) return kNoFile;     // a directory's
  std::vector<std::string_view> names;
  for (std::size_t start = 0; start <= name.size();) {
    std::size_t end = start;
    while (end < name.size() && !Separator(name[end], backslashSeparates)) ++end;
    const std::string_view part = name.substr(start, end - start);
    if (part == "..") return kOutside;
    if (!part.empty() && part != ".") names.push_back(part);
    start = end + 1;
  }
  if (names.empty()) return kNoFile;
  // A shell would take "~" and "~USER/" for a home directory: no list made
  // of a tree names one, whatever a file named "~$notes.docx" is.
  if (names.front() == "~" || (names.front().starts_with('~') && names.size() > 1)) return kOutside;
  std::string path;
  path.reserve(name.size());
  AppendFirstName(path, names.front());
  for (std::size_t i = 1; i < names.size(); ++i) {
    path += '/';
    AppendEscapedName(path, names[i]);
  }
  return path;
}

}  // namespace pelorin
