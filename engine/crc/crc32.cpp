/*
 * Chooses a CRC-32 kernel for this processor once, on first use, and sends every UpdateCrc call
 * through it; AvailableCrcKernels shows the same list.
 */
#include "crc32.h"

#include "kernel_list.h"

#if defined(__x86_64__)
#include "crc32_x86.h"
#endif

namespace pelorin {

namespace {

using KernelList = crc_detail::KernelList<CrcKernel, 4>;

KernelList DetectKernels() noexcept {
  KernelList list;
#if defined(__x86_64__)
  __builtin_cpu_init();
  // avx512f is reported only when the OS saves the 512-bit registers.
  if (__builtin_cpu_supports("vpclmulqdq") && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl")) {
    list.Add({"vpclmulqdq-avx512", &crc_detail::UpdateCrcVpclmulAvx512});
  }
  if (__builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1")) {
    list.Add({"pclmulqdq", &crc_detail::UpdateCrcPclmul});
  }
#endif
  // The order ranks the kernels, since UpdateCrc takes the front; these two need no processor
  // feature, so the list is never empty.
  list.Add({"slice-by-8", &UpdateCrcSlice8});
  list.Add({"bytewise", &UpdateCrcBytewise});
  return list;
}

std::span<const CrcKernel> Kernels() noexcept {
  static const KernelList list = DetectKernels();
  return list.All();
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
  // The low four bits are the last digit, so the text fills from the right: 0x1A gives 0000001A,
  // its leading zeros kept.
  for (int i = 7; i >= 0; --i) {
    text[static_cast<std::size_t>(i)] = kDigits[crc & 0xFu];
    crc >>= 4;
  }
  return text;
}

}  // namespace pelorin
