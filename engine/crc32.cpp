/*
 * Chooses the CRC kernel for the running processor and formats finished CRCs. The kernel list is
 * built once, on first use, and UpdateCrc keeps its first entry for every later call.
 */
#include "crc32.h"

#include <vector>

#if defined(__x86_64__)
#include "crc32_x86.h"
#endif

namespace pelorin {

namespace {

std::vector<CrcKernel> DetectKernels() {
  std::vector<CrcKernel> kernels;
#if defined(__x86_64__)
  __builtin_cpu_init();
  // avx512f is reported only when the OS saves the 512-bit registers.
  if (__builtin_cpu_supports("vpclmulqdq") && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl")) {
    kernels.push_back({"vpclmulqdq-avx512", &crc_detail::UpdateCrcVpclmulAvx512});
  }
  if (__builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1")) {
    kernels.push_back({"pclmulqdq", &crc_detail::UpdateCrcPclmul});
  }
#endif
  // Added on every processor, so the list is never empty and front() is valid; the order of the
  // pushes is the order of preference.
  kernels.push_back({"slice-by-8", &UpdateCrcSlice8});
  kernels.push_back({"bytewise", &UpdateCrcBytewise});
  return kernels;
}

const std::vector<CrcKernel>& Kernels() {
  static const std::vector<CrcKernel> kernels = DetectKernels();
  return kernels;
}

}  // namespace

std::span<const CrcKernel> AvailableCrcKernels() noexcept { return Kernels(); }

std::uint32_t UpdateCrc(std::uint32_t crc, const std::uint8_t* data, std::size_t length) noexcept {
  static const CrcFunction active = Kernels().front().update;
  return active(crc, data, length);
}

std::string FormatCrc(std::uint32_t crc) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text(8, '0');
  // Filled from the right, lowest four bits first: 0x1A puts 'A' at index 7, '1' at 6, and leaves
  // the zeros before them.
  for (int i = 7; i >= 0; --i) {
    text[static_cast<std::size_t>(i)] = kDigits[crc & 0xFu];
    crc >>= 4;
  }
  return text;
}

}  // namespace pelorin
