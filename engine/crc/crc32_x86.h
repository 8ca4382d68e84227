#pragma once

#include <cstddef>
#include <cstdint>

// The x86-64 folding kernels, each in a file built for its instruction set.
namespace pelorin::crc_detail {

std::uint32_t UpdateCrcPclmul(std::uint32_t crc, const std::uint8_t* p, std::size_t n) noexcept;
std::uint32_t UpdateCrcVpclmulAvx512(std::uint32_t crc, const std::uint8_t* p, std::size_t n) noexcept;

}  // namespace pelorin::crc_detail
