/*
 * Converts names between Windows' 16-bit units and WTF-8, and builds the paths that files are
 * opened by. WideName gives back, unit for unit, what NarrowName was given. DirectoryLongPath
 * makes a path full before LongPath adds the prefix, because the system no longer resolves a
 * prefixed path; JoinPath can then append names to it.
 */
#include "wide_path.h"

#include <windows.h>

#include <algorithm>

namespace pelorin {

namespace {

constexpr bool IsHighSurrogate(std::uint32_t unit) noexcept { return unit >= 0xD800 && unit <= 0xDBFF; }
constexpr bool IsLowSurrogate(std::uint32_t unit) noexcept { return unit >= 0xDC00 && unit <= 0xDFFF; }

// The lead byte tells the length and each later byte carries six bits: 0x20AC becomes E2 82 AC.
void AppendUtf8(std::string& out, std::uint32_t code) {
  if (code < 0x80) {
    out.push_back(static_cast<char>(code));
  } else if (code < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (code >> 6)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else if (code < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (code >> 12)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (code >> 18)));
    out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  }
}

}  // namespace

std::string NarrowName(std::wstring_view wide) {
  std::string out;
  out.reserve(wide.size());
  for (std::size_t i = 0; i < wide.size(); ++i) {
    const std::uint32_t unit = wide[i];
    if (IsHighSurrogate(unit) && i + 1 < wide.size() && IsLowSurrogate(wide[i + 1])) {
      // Each half of a pair holds ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
      // The low half is then skipped, or it would be written twice.
      AppendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (static_cast<std::uint32_t>(wide[i + 1]) - 0xDC00));
      ++i;
    } else {
      AppendUtf8(out, unit);  // a lone surrogate too: that is what WTF-8 adds
    }
  }
  return out;
}

std::optional<std::wstring> WideName(std::string_view narrow) {
  std::wstring out;
  out.reserve(narrow.size());
  std::size_t i = 0;
  while (i < narrow.size()) {
    const auto lead = static_cast<unsigned char>(narrow[i]);
    const std::size_t length = lead < 0x80           ? 1
                               : (lead >> 5) == 0x6  ? 2
                               : (lead >> 4) == 0xE  ? 3
                               : (lead >> 3) == 0x1E ? 4
                                                     : 0;
    // Length 0 means a byte that cannot start a sequence, such as a stray continuation byte. A
    // sequence cut off by the end of the name is refused too.
    if (length == 0 || i + length > narrow.size()) return std::nullopt;
    // Keeps the lead byte's payload: with length 3 the mask is 0x0F, so E2 leaves 2.
    std::uint32_t code = length == 1 ? lead : lead & (0xFFu >> (length + 1));
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(narrow[i + k]);
      if ((next & 0xC0) != 0x80) return std::nullopt;
      code = (code << 6) | (next & 0x3F);
    }
    static constexpr std::uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    // The table is indexed by length: C0 80 decodes to 0, below the 0x80 that two bytes must
    // reach. Surrogates pass this test on purpose, so that a lone one survives the round trip.
    if (code < kSmallest[length] || code > 0x10FFFF) return std::nullopt;  // overlong or out of range
    if (code >= 0x10000) {
      out.push_back(static_cast<wchar_t>(0xD800 + ((code - 0x10000) >> 10)));
      out.push_back(static_cast<wchar_t>(0xDC00 + ((code - 0x10000) & 0x3FF)));
    } else {
      out.push_back(static_cast<wchar_t>(code));
    }
    i += length;
  }
  return out;
}

std::wstring JoinPath(const std::wstring& directory, std::wstring_view name) {
  std::wstring path = directory;
  // A root already ends in a backslash and gets no second one. An empty directory gives a path
  // that begins with one.
  if (path.empty() || path.back() != L'\\') path.push_back(L'\\');
  path.append(name);
  return path;
}

std::wstring LongPath(const std::wstring& fullPath) {
  // Tested first, because the long prefix also begins with the two backslashes of a share.
  if (fullPath.rfind(L"\\\\?\\", 0) == 0) return fullPath;
  if (fullPath.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + fullPath.substr(2);
  return L"\\\\?\\" + fullPath;
}

std::wstring DirectoryLongPath(std::string_view narrow) {
  const std::optional<std::wstring> wide = WideName(narrow);
  if (!wide || wide->empty()) return {};
  const DWORD needed = ::GetFullPathNameW(wide->c_str(), 0, nullptr, nullptr);
  if (needed == 0) return {};
  std::wstring full(needed, L'\0');
  const DWORD written = ::GetFullPathNameW(wide->c_str(), needed, full.data(), nullptr);
  // The first call counted the final null, the second does not, so a result that is not smaller
  // did not fit, as when the current directory changed in between.
  if (written == 0 || written >= needed) return {};
  full.resize(written);
  // "C:\dir\" is the directory "C:\dir"; "C:\" and "\\server\share\" are roots.
  while (full.size() > 3 && full.back() == L'\\' && full[full.size() - 2] != L':') full.pop_back();
  std::wstring path = LongPath(full);
  // The loop above also trimmed a share's root. Five backslashes mean just server and share after
  // the prefix; a directory below them makes six and stays without one at its end.
  if (path.back() != L'\\' && path.rfind(L"\\\\?\\UNC\\", 0) == 0 && std::count(path.begin(), path.end(), L'\\') == 5) {
    path.push_back(L'\\');  // "\\?\UNC\server\share" is a root
  }
  return path;
}

}  // namespace pelorin
