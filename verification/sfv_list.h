#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "list_lines.h"

namespace pelorin {

// An SFV file of any tool's (rhash, cksfv, the Windows checkers): a
// "NAME CRC" line for each file, the CRC 8 hexadecimal digits of either
// case after the name's last space, ";" comment lines, blank lines, CRLF
// and a UTF-8 byte order mark. It has no escape rule: a name is its bytes
// as written, and "\" separates names as "/" does (see ForeignPath). Its
// entries have no size or time, and it may name only some of the files
// beside it. A line that is no name and CRC, a path outside the root, a
// NUL and a path listed twice are refused, naming the line; so is a list
// of no file at all.
std::unique_ptr<ListParser> MakeSfvParser(const std::string& file, std::uint64_t bytes);

}  // namespace pelorin
