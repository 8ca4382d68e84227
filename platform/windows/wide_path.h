#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pelorin {

// Names cross the engine as 8-bit strings. Windows names are 16-bit units
// that need not be valid UTF-16 (a lone surrogate is a legal name), so they
// travel as WTF-8: UTF-8 that also encodes lone surrogates, and so gives
// back exactly the name it was made from.
std::string NarrowName(std::wstring_view wide);
// Empty where `narrow` is not WTF-8.
std::optional<std::wstring> WideName(std::string_view narrow);

// `directory` joined with `name` by one backslash.
std::wstring JoinPath(const std::wstring& directory, std::wstring_view name);

// The long form of a full path: "C:\dir" becomes "\\?\C:\dir" and
// "\\server\share" becomes "\\?\UNC\server\share". Paths in that form are
// passed to the system as they are, past 260 characters and with names no
// other form allows (a trailing dot or space).
std::wstring LongPath(const std::wstring& fullPath);

// The long form of the directory `narrow` names (relative to the current
// directory or not), ending in a backslash only where it is a root, as the
// walk's paths do. Empty where it names none.
std::wstring DirectoryLongPath(std::string_view narrow);

}  // namespace pelorin
