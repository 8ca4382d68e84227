#include "crc32.h"
#include "crc32_multiply.h"
#include "kernel_list.h"

#if defined(__x86_64__)
#include "crc32_x86.h"
#endif

namespace pelorin {

namespace {

std::uint32_t MultiplyPortable(std::uint32_t a, std::uint32_t b) noexcept {
  return crc_detail::MultiplyModPPortable(a, b);
}

std::uint32_t ShiftPastZerosPortable(std::uint32_t crc, std::uint64_t bytes) noexcept {
  return crc_detail::ShiftPastZerosWith<crc_detail::MultiplyModPPortable>(crc, bytes);
}

using CombineKernelList = crc_detail::KernelList<CrcCombineKernel, 2>;

CombineKernelList DetectCombineKernels() noexcept {
  CombineKernelList list;
#if defined(__x86_64__)
  __builtin_cpu_init();
  if (__builtin_cpu_supports("pclmul")) {
    list.Add({"pclmulqdq", &crc_detail::MultiplyModPClmul, &crc_detail::ShiftPastZerosClmul});
  }
#endif
  list.Add({"portable", &MultiplyPortable, &ShiftPastZerosPortable});
  return list;
}

std::span<const CrcCombineKernel> CombineKernels() noexcept {
  static const CombineKernelList list = DetectCombineKernels();
  return list.All();
}

std::uint32_t ShiftPastZeros(std::uint32_t crc, std::uint64_t bytes) noexcept {
  static const CrcShiftFunction active = CombineKernels().front().shiftPastZeros;
  return active(crc, bytes);
}

}  // namespace

std::span<const CrcCombineKernel> AvailableCrcCombineKernels() noexcept { return CombineKernels(); }

std::uint32_t CombineCrc(std::uint32_t crcA, std::uint32_t crcB, std::uint64_t lengthB) noexcept {
  // Shifting A's CRC past B's bytes multiplies it by x^(8 * lengthB); the
  // presets and inversions of the two cancel out in the sum.
  return ShiftPastZeros(crcA, lengthB) ^ crcB;
}

std::uint32_t UpdateCrcWithZeros(std::uint32_t crc, std::uint64_t length) noexcept {
  // Without preset or inversion, each zero byte multiplies the register by x^8.
  return ShiftPastZeros(crc, length);
}

}  // namespace pelorin
