#pragma once

#include <cstddef>
#include <cstdint>

// The x86-64 kernels, each in a file built for its instruction set.
namespace pelorin::crc_detail {

std::uint32_t UpdateCrcPclmul(std::uint32_t crc, const std::uint8_t* p, std::size_t n) noexcept;
std::uint32_t UpdateCrcVpclmulAvx512(std::uint32_t crc, const std::uint8_t* p, std::size_t n) noexcept;

// Multiplication modulo P and the shift past zeros on PCLMULQDQ, in a file
// of their own for the combine.
std::uint32_t MultiplyModPClmul(std::uint32_t a, std::uint32_t b) noexcept;
std::uint32_t ShiftPastZerosClmul(std::uint32_t crc, std::uint64_t bytes) noexcept;

}  // namespace pelorin::crc_detail
