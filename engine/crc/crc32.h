#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "crc_table.h"

namespace pelorin {

// The register's value before the first byte, and what the last is XORed
// with to finish the CRC (zlib's preset and final inversion).
inline constexpr std::uint32_t kCrcPreset = 0xFFFFFFFFu;

// Folds `length` bytes into the CRC-32 register `crc` (no preset, no final
// inversion: those belong to the scan) and returns the new register. Every
// kernel gives exactly the values of the byte-wise table form.
[[nodiscard]] std::uint32_t UpdateCrc(std::uint32_t crc, const std::uint8_t* data, std::size_t length) noexcept;

// The finished CRC (preset and inverted, as zlib's) of a stream A followed by
// a stream B, from the finished CRCs of each and the length of B: pieces of
// one stream folded apart, in any order, combine into the CRC of the whole.
[[nodiscard]] std::uint32_t CombineCrc(std::uint32_t crcA, std::uint32_t crcB, std::uint64_t lengthB) noexcept;

// Folds `length` zero bytes into the register: what UpdateCrc over that
// many zeros gives, in a few multiplications whatever the length, so that a
// hole in a file is folded without reading it.
[[nodiscard]] std::uint32_t UpdateCrcWithZeros(std::uint32_t crc, std::uint64_t length) noexcept;

// The final CRC as eight upper-case hexadecimal digits.
[[nodiscard]] std::string FormatCrc(std::uint32_t crc);

using CrcFunction = std::uint32_t (*)(std::uint32_t, const std::uint8_t*, std::size_t) noexcept;

struct CrcKernel {
  const char* name;
  CrcFunction update;
};

// The kernels this processor can run, fastest first; UpdateCrc uses the first.
[[nodiscard]] std::span<const CrcKernel> AvailableCrcKernels() noexcept;

using CrcMultiplyFunction = std::uint32_t (*)(std::uint32_t, std::uint32_t) noexcept;
using CrcShiftFunction = std::uint32_t (*)(std::uint32_t, std::uint64_t) noexcept;

// A form of the multiplication modulo P on which CombineCrc and
// UpdateCrcWithZeros rest. Polynomials are reflected, as the register is
// (bit 31 holds x^0). Every form gives exactly the values of the others.
struct CrcCombineKernel {
  const char* name;
  CrcMultiplyFunction multiply;     // a * b modulo P
  CrcShiftFunction shiftPastZeros;  // crc * x^(8 * bytes) modulo P
};

// The forms this processor can run, fastest first; CombineCrc and
// UpdateCrcWithZeros use the first.
[[nodiscard]] std::span<const CrcCombineKernel> AvailableCrcCombineKernels() noexcept;

// The reference: one table lookup per byte.
[[nodiscard]] std::uint32_t UpdateCrcBytewise(std::uint32_t crc, const std::uint8_t* data, std::size_t length) noexcept;
// Portable fast path: eight bytes per step.
[[nodiscard]] std::uint32_t UpdateCrcSlice8(std::uint32_t crc, const std::uint8_t* data, std::size_t length) noexcept;

}  // namespace pelorin
