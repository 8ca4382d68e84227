#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>

namespace pelorin {

// Hands `count` zero bytes to `update` a block at a time: a hole of a file,
// hashed as the zeros it reads as, by a library that takes only bytes.
template <typename Update>
void FeedZeros(std::uint64_t count, Update update) noexcept {
  static constexpr std::array<std::uint8_t, 16384> kZeros{};
  while (count > 0) {
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(count, kZeros.size()));
    update(std::span<const std::uint8_t>(kZeros.data(), n));
    count -= n;
  }
}

}  // namespace pelorin
