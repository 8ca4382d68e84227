#pragma once

#include <memory>

#include "file_records.h"
#include "name_path.h"

namespace pelorin::test {

// The directories of files as a scan tells of them, made up for records
// heard of with no file system: the root, and a directory below another.
inline std::shared_ptr<const NameNode> Root() { return std::make_shared<const NameNode>(NameNode{nullptr, "."}); }
inline std::shared_ptr<const NameNode> Below(const std::shared_ptr<const NameNode>& parent, const char* name) {
  return std::make_shared<const NameNode>(NameNode{parent, name});
}

// A file's version, modified at `modified`: its change time a second
// later, on a device and at a number of its own.
inline FileVersion At(FileTime modified) { return {modified, {modified.seconds + 1, 0}, 2049, 77}; }

}  // namespace pelorin::test
