#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace pelorin::test {

// The same bytes for the same seed, on every system.
std::vector<std::uint8_t> RandomBytes(std::size_t size, std::uint32_t seed);

}  // namespace pelorin::test
