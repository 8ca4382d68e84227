#include "escape_name.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "path_separator.h"

namespace pelorin {

namespace {

// The length of the valid UTF-8 sequence of a printable character at the
// start of `text` (shortest form, no surrogates, no C1 controls), or 0.
std::size_t PrintableSequence(std::string_view text) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  if (lead >= 0x20 && lead < 0x7F) return 1;
  std::size_t length = 0;
  std::uint32_t code = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    code = lead & 0x1Fu;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    code = lead & 0x0Fu;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    code = lead & 0x07u;
  } else {
    return 0;
  }
  if (text.size() < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0u) != 0x80u) return 0;
    code = code << 6 | (byte(i) & 0x3Fu);
  }
  const bool overlong = (length == 3 && code < 0x800) || (length == 4 && code < 0x10000);
  const bool surrogate = code >= 0xD800 && code <= 0xDFFF;
  const bool control = code >= 0x80 && code <= 0x9F;
  if (overlong || surrogate || control || code > 0x10FFFF) return 0;
  return length;
}

// Where the backslash joins names in paths, it stands for itself: doubling
// every one in every path would hide the path.
constexpr bool kEscapesBackslash = kPathSeparator != '\\';

}  // namespace

bool IsPrintableText(std::string_view text) noexcept {
  for (std::size_t i = 0; i < text.size();) {
    // Mostly plain ASCII: eight bytes at a time while it is, none of them
    // a control byte (below 0x20) or DEL or past it.
    if (std::uint64_t word = 0; i + sizeof word <= text.size()) {
      std::memcpy(&word, text.data() + i, sizeof word);
      constexpr std::uint64_t kOnes = 0x0101010101010101u;
      constexpr std::uint64_t kHigh = 0x8080808080808080u;
      const std::uint64_t belowSpace = (word - kOnes * 0x20) & ~word & kHigh;
      const std::uint64_t delOrHigh = ((word + kOnes * 0x01) | word) & kHigh;
      if ((belowSpace | delOrHigh) == 0) {
        i += sizeof word;
        continue;
      }
    }
    const std::size_t length = PrintableSequence(text.substr(i));
    if (length == 0) return false;
    i += length;
  }
  return true;
}

void AppendEscapedName(std::string& out, std::string_view name) {
  while (!name.empty()) {
    // Most names need no escape at all: they are appended in one piece.
    std::size_t plain = 0;
    for (std::size_t length = 0; plain < name.size(); plain += length) {
      const char c = name[plain];
      length = c == '\\' && kEscapesBackslash ? 0 : PrintableSequence(name.substr(plain));
      if (length == 0) break;
    }
    out.append(name.substr(0, plain));
    name.remove_prefix(plain);
    if (name.empty()) return;
    const char c = name.front();
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else {
      std::array<char, 5> hex{};
      std::snprintf(hex.data(), hex.size(), "\\x%02X", static_cast<unsigned char>(c));
      out += hex.data();
    }
    name.remove_prefix(1);
  }
}

std::string EscapeName(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  AppendEscapedName(out, name);
  return out;
}

}  // namespace pelorin
