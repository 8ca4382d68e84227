#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "drive_table.h"

namespace pelorin {

std::vector<MountEntry> ParseMountInfo(std::string_view text);

// This process's mount table, as /proc/self/mountinfo has it now.
std::vector<MountEntry> ReadMountTable();

// The first line of a small system file (sysfs, proc), without its newline;
// empty where the file cannot be read.
std::string ReadFirstLine(const std::string& path);

// Network file systems, and FUSE file systems that reach a network: a
// server that stops answering must be expected.
bool IsNetworkFileSystem(std::string_view type);

// The text of a mount table field: the kernel writes space, tab, newline and
// backslash as "\040", "\011", "\012" and "\134"; every other byte stands
// for itself.
std::string UnescapeMountField(std::string_view field);

// The mount id of the mount that holds `path`, following symlinks; 0 where it
// cannot be told. May wait on the drive.
std::uint64_t MountIdOf(const char* path) noexcept;

}  // namespace pelorin
