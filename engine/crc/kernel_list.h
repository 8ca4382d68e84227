#pragma once

#include <array>
#include <cstddef>
#include <span>

namespace pelorin::crc_detail {

// The kernels this processor runs, fastest first. Held in place, with no
// allocation: the first CRC or combine asks for them, on whatever thread and
// with whatever memory is left, and neither can fail.
template <typename Kernel, std::size_t Capacity>
struct KernelList {
  std::array<Kernel, Capacity> kernels{};
  std::size_t count = 0;

  void Add(const Kernel& kernel) noexcept { kernels[count++] = kernel; }
  [[nodiscard]] std::span<const Kernel> All() const noexcept { return {kernels.data(), count}; }
};

}  // namespace pelorin::crc_detail
