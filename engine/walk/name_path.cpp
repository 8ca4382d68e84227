#include "name_path.h"

#include <algorithm>
#include <vector>

namespace pelorin {

std::string PathOf(const NameNode* directory, std::string_view name, char separator) {
  std::vector<std::string_view> parts;
  if (!name.empty()) parts.push_back(name);
  for (const NameNode* node = directory; node != nullptr && node->parent != nullptr; node = node->parent.get())
    parts.push_back(node->name);
  std::string path;
  for (auto part = parts.rbegin(); part != parts.rend(); ++part) {
    if (!path.empty()) path.push_back(separator);
    path.append(*part);
  }
  return path.empty() ? "." : path;
}

}  // namespace pelorin
