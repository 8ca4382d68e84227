/*
 * Fills a buffer from a seeded std::mt19937, whose output the standard fixes, one draw a byte.
 */
#include "random_bytes.h"

#include <random>

namespace pelorin::test {

std::vector<std::uint8_t> RandomBytes(std::size_t size, std::uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<std::uint8_t> data(size);
  for (auto& byte : data) byte = static_cast<std::uint8_t>(random());
  return data;
}

}  // namespace pelorin::test
