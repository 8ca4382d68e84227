#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "path_separator.h"

namespace pelorin {

// A directory's name and its parent's: the way from the root to it, shared by
// everything that may still have to report a path below it.
struct NameNode {
  std::shared_ptr<const NameNode> parent;  // null for the root
  std::string name;
};

// The path of `name` inside `directory`, relative to the root ("." for the
// root itself), its names joined by `separator`.
[[nodiscard]] std::string PathOf(const NameNode* directory, std::string_view name, char separator = kPathSeparator);

}  // namespace pelorin
