#pragma once

#include <array>
#include <cstdint>

namespace pelorin {

// The reflected CRC-32 polynomial of ISO-HDLC / IEEE 802.3 (zlib, gzip).
inline constexpr std::uint32_t kCrcPolynomial = 0xEDB88320u;

using CrcTableType = std::array<std::uint32_t, 256>;

namespace crc_detail {

consteval CrcTableType MakeByteTable() {
  CrcTableType table{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t x = i;
    for (int bit = 0; bit < 8; ++bit) x = (x & 1u) != 0 ? (x >> 1) ^ kCrcPolynomial : x >> 1;
    table[i] = x;
  }
  return table;
}

// Slice-by-8 tables: entry [k][b] is the register after byte b followed by k
// zero bytes, so eight bytes can be folded with eight independent lookups.
consteval std::array<CrcTableType, 8> MakeSliceTables() {
  std::array<CrcTableType, 8> tables{};
  tables[0] = MakeByteTable();
  for (std::size_t k = 1; k < 8; ++k) {
    for (std::size_t b = 0; b < 256; ++b) {
      const std::uint32_t prev = tables[k - 1][b];
      tables[k][b] = tables[0][prev & 0xFFu] ^ (prev >> 8);
    }
  }
  return tables;
}

}  // namespace crc_detail

inline constexpr std::array<CrcTableType, 8> kCrcSliceTables = crc_detail::MakeSliceTables();

// The standard byte-wise table, built by the compiler.
inline constexpr const CrcTableType& CrcTable = kCrcSliceTables[0];

static_assert(CrcTable[0] == 0x00000000u);
static_assert(CrcTable[1] == 0x77073096u);
static_assert(CrcTable[2] == 0xEE0E612Cu);
static_assert(CrcTable[3] == 0x990951BAu);
static_assert(CrcTable[128] == 0xEDB88320u);
static_assert(CrcTable[255] == 0x2D02EF8Du);

}  // namespace pelorin
