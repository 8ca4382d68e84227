#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace pelorin {

// A CRC as 8 hexadecimal digits, either case, as a manifest's lines and
// --expect give it; nothing where it is not one.
std::optional<std::uint32_t> ParseCrc(std::string_view text);
// A count of decimal digits alone, of at most 19 (it fits 64 bits).
std::optional<std::uint64_t> ParseCount(std::string_view text);

}  // namespace pelorin
