#include "crc32.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "random_bytes.h"

namespace pelorin {
namespace {

std::uint32_t ZlibRegister(std::uint32_t reg, const std::uint8_t* p, std::size_t n) {
  // zlib inverts on entry and exit; the register does neither.
  return ~static_cast<std::uint32_t>(crc32(~reg, p, static_cast<uInt>(n)));
}

TEST(CrcTable, HoldsTheStandardEntries) {
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t x = i;
    for (int bit = 0; bit < 8; ++bit) x = (x & 1u) ? (x >> 1) ^ 0xEDB88320u : x >> 1;
    EXPECT_EQ(CrcTable[i], x) << "entry " << i;
  }
}

TEST(Crc, CheckValueAndEmptyStream) {
  const std::string digits = "123456789";
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(digits.data());
  for (const CrcKernel& kernel : AvailableCrcKernels()) {
    EXPECT_EQ(kernel.update(0xFFFFFFFFu, bytes, digits.size()) ^ 0xFFFFFFFFu, 0xCBF43926u) << kernel.name;
    EXPECT_EQ(kernel.update(0xFFFFFFFFu, bytes, 0) ^ 0xFFFFFFFFu, 0u) << kernel.name;
  }
  EXPECT_EQ(UpdateCrc(0xFFFFFFFFu, bytes, digits.size()) ^ 0xFFFFFFFFu, 0xCBF43926u);
}

// zlib's offsets are as wide as the system's long: on Windows, 32 bits.
std::uint32_t ZlibCombine(std::uint32_t a, std::uint32_t b, std::uint64_t length) {
#if defined(_WIN32)
  return static_cast<std::uint32_t>(crc32_combine(a, b, static_cast<z_off_t>(length)));
#else
  return static_cast<std::uint32_t>(crc32_combine64(a, b, static_cast<z_off64_t>(length)));
#endif
}

constexpr unsigned kOracleLengthBits = sizeof(long) >= 8 ? 40 : 31;

// Combining the CRCs of two pieces agrees with zlib's combine, the oracle,
// for random CRCs and lengths from 0 to 2^40 (to 2^31 where zlib takes no
// more), and with the CRC of the two pieces read as one stream.
TEST(CombineCrc, AgreesWithZlibAndWithTheWholeStream) {
  std::mt19937_64 random(2026);
  for (int i = 0; i < 2000; ++i) {
    const auto a = static_cast<std::uint32_t>(random());
    const auto b = static_cast<std::uint32_t>(random());
    // Small lengths, then lengths of every bit width the oracle takes.
    const std::uint64_t shift = (64 - kOracleLengthBits) + random() % kOracleLengthBits;
    const std::uint64_t length = i < 64 ? static_cast<std::uint64_t>(i) : random() >> shift;
    ASSERT_LT(length, std::uint64_t{1} << kOracleLengthBits);
    EXPECT_EQ(CombineCrc(a, b, length), ZlibCombine(a, b, length)) << "length " << length;
  }
  const std::vector<std::uint8_t> data = test::RandomBytes(200000, 9);
  const std::uint32_t whole = ~UpdateCrc(~0u, data.data(), data.size());
  for (const std::size_t split :
       {std::size_t{0}, std::size_t{1}, std::size_t{16383}, std::size_t{16384}, std::size_t{100001}, data.size()}) {
    const std::uint32_t first = ~UpdateCrc(~0u, data.data(), split);
    const std::uint32_t second = ~UpdateCrc(~0u, data.data() + split, data.size() - split);
    EXPECT_EQ(CombineCrc(first, second, data.size() - split), whole) << "split at " << split;
  }
}

// The oracle for the multiplication modulo P, worked out apart from the
// engine's: the reflected operands are turned back into ordinary
// polynomials (bit i holds x^i), multiplied by shift and add with the
// polynomial x^32 + 0x04C11DB7 reduced out at each step, and the product
// is reflected again.
std::uint32_t Reflect(std::uint32_t v) {
  std::uint32_t r = 0;
  for (int i = 0; i < 32; ++i) r |= ((v >> i) & 1u) << (31 - i);
  return r;
}

std::uint32_t OracleMultiply(std::uint32_t a, std::uint32_t b) {
  const std::uint32_t x = Reflect(a);
  std::uint64_t y = Reflect(b);
  std::uint32_t product = 0;
  for (int i = 0; i < 32; ++i) {
    if (((x >> i) & 1u) != 0) product ^= static_cast<std::uint32_t>(y);
    y <<= 1;
    if ((y >> 32) != 0) y ^= 0x104C11DB7u;
  }
  return Reflect(product);
}

// crc * x^(8 * bytes), by squaring and multiplying over the bits of bytes.
std::uint32_t OracleShift(std::uint32_t crc, std::uint64_t bytes) {
  std::uint32_t power = 1u << 23;  // x^8, reflected
  for (; bytes != 0; bytes >>= 1) {
    if ((bytes & 1u) != 0) crc = OracleMultiply(crc, power);
    power = OracleMultiply(power, power);
  }
  return crc;
}

// Every form of the multiplication this processor runs, over every pair of
// a table of edge values (nought, x^0, every single term, all terms, the
// polynomial's own terms) and over random pairs, against the oracle.
TEST(CrcCombineKernel, EveryFormMultipliesAsTheOracle) {
  std::vector<std::uint32_t> edges = {0u,          0xFFFFFFFFu, 0xEDB88320u, 0x04C11DB7u, 0xAAAAAAAAu,
                                      0x55555555u, 0x7FFFFFFFu, 0xFFFFFFFEu, 0x80000001u};
  for (int bit = 0; bit < 32; ++bit) edges.push_back(1u << bit);
  ASSERT_EQ(OracleMultiply(1u << 31, 0xDEADBEEFu), 0xDEADBEEFu);  // x^0 is the unit
  std::mt19937 random(31);
  ASSERT_GE(AvailableCrcCombineKernels().size(), 1u);
  for (const CrcCombineKernel& kernel : AvailableCrcCombineKernels()) {
    for (const std::uint32_t a : edges)
      for (const std::uint32_t b : edges)
        ASSERT_EQ(kernel.multiply(a, b), OracleMultiply(a, b)) << kernel.name << std::hex << " a " << a << " b " << b;
    for (int i = 0; i < 100000; ++i) {
      const auto a = static_cast<std::uint32_t>(random());
      const auto b = static_cast<std::uint32_t>(random());
      ASSERT_EQ(kernel.multiply(a, b), OracleMultiply(a, b)) << kernel.name << std::hex << " a " << a << " b " << b;
    }
  }
}

// The shift past zeros of every form, for lengths past what zlib takes
// (every power of two and its neighbours, 2^32 + 1, 2^63, the largest) and
// random lengths of every bit width, against the oracle.
TEST(CrcCombineKernel, EveryFormShiftsPastZerosAsTheOracle) {
  std::vector<std::uint64_t> lengths = {
      0, 2, 3, 255, 256, 257, 65535, (std::uint64_t{1} << 32) + 1, 0x0100000000000001u, ~std::uint64_t{0}};
  for (int bit = 0; bit < 64; ++bit) {
    lengths.push_back(std::uint64_t{1} << bit);
    lengths.push_back((std::uint64_t{1} << bit) - 1);
    lengths.push_back((std::uint64_t{1} << bit) + 1);
  }
  std::mt19937_64 random(32);
  for (int i = 0; i < 640; ++i) lengths.push_back(random() >> (i % 64));
  for (const CrcCombineKernel& kernel : AvailableCrcCombineKernels()) {
    for (const std::uint64_t length : lengths) {
      const auto reg = static_cast<std::uint32_t>(random());
      ASSERT_EQ(kernel.shiftPastZeros(reg, length), OracleShift(reg, length)) << kernel.name << " length " << length;
      ASSERT_EQ(kernel.shiftPastZeros(0, length), 0u) << kernel.name << " length " << length;
    }
  }
}

// With every form, the CRCs of two random buffers, of random lengths from
// nothing up, combine into the CRC of the two read as one stream.
TEST(CrcCombineKernel, EveryFormCombinesRandomBuffersIntoTheWhole) {
  const std::vector<std::uint8_t> data = test::RandomBytes(1 << 18, 33);
  std::mt19937 random(34);
  for (const CrcCombineKernel& kernel : AvailableCrcCombineKernels()) {
    for (int i = 0; i < 200; ++i) {
      const std::size_t length = i < 20 ? static_cast<std::size_t>(i) : random() % data.size();
      const std::size_t split = random() % (length + 1);
      const std::size_t offset = random() % (data.size() - length + 1);
      const std::uint8_t* p = data.data() + offset;
      const std::uint32_t a = ~UpdateCrc(~0u, p, split);
      const std::uint32_t b = ~UpdateCrc(~0u, p + split, length - split);
      ASSERT_EQ(kernel.shiftPastZeros(a, length - split) ^ b, ~ZlibRegister(~0u, p, length))
          << kernel.name << " length " << length << " split " << split;
    }
  }
}

// Zeros folded without reading agree with the bytewise reference over real
// zeros, and, for lengths no buffer holds, with zlib's combine of a stream
// with nothing (which shifts the register past that many zeros); data on
// both sides of the zeros folds on as one stream.
TEST(UpdateCrcWithZeros, AgreesWithReadingTheZeros) {
  std::mt19937_64 random(2027);
  const std::vector<std::uint8_t> zeros(1 << 20, 0);
  for (const std::size_t length :
       {std::size_t{0}, std::size_t{1}, std::size_t{7}, std::size_t{4096}, std::size_t{65537}, zeros.size()}) {
    const auto reg = static_cast<std::uint32_t>(random());
    EXPECT_EQ(UpdateCrcWithZeros(reg, length), UpdateCrcBytewise(reg, zeros.data(), length)) << "length " << length;
  }
  for (int i = 0; i < 500; ++i) {
    const auto reg = static_cast<std::uint32_t>(random());
    const std::uint64_t length = random() >> (64 - kOracleLengthBits);
    EXPECT_EQ(UpdateCrcWithZeros(reg, length), ZlibCombine(reg, 0, length)) << "length " << length;
  }
  const std::vector<std::uint8_t> data = test::RandomBytes(3 << 20, 11);  // data, 1 MiB of zeros, data
  std::vector<std::uint8_t> stream(data.begin(), data.begin() + (1 << 20));
  stream.insert(stream.end(), zeros.begin(), zeros.end());
  stream.insert(stream.end(), data.begin() + (1 << 20), data.end());
  std::uint32_t folded = UpdateCrc(~0u, data.data(), 1 << 20);
  folded = UpdateCrcWithZeros(folded, zeros.size());
  folded = UpdateCrc(folded, data.data() + (1 << 20), data.size() - (1 << 20));
  EXPECT_EQ(folded, UpdateCrc(~0u, stream.data(), stream.size()));
}

TEST(Crc, FormatsEightUpperCaseDigits) {
  const std::pair<std::uint32_t, const char*> cases[] = {
      {0x0000ABCDu, "0000ABCD"}, {0xCBF43926u, "CBF43926"}, {0u, "00000000"}, {0xFFFFFFFFu, "FFFFFFFF"}};
  for (const auto& [value, text] : cases) EXPECT_EQ(FormatCrc(value), text);
}

// Every kernel this processor runs, over random lengths, offsets and
// registers, against zlib.
TEST(Crc, EveryKernelMatchesZlibOnRandomInputs) {
  const std::vector<std::uint8_t> data = test::RandomBytes(70000 + 64, 7);
  std::mt19937 random(99);
  std::vector<std::size_t> lengths;
  for (std::size_t n = 0; n <= 1100; ++n) lengths.push_back(n);  // every threshold of every kernel
  for (int i = 0; i < 400; ++i) lengths.push_back(random() % 70001);
  lengths.push_back(16384);
  lengths.push_back(70000);
  ASSERT_GE(AvailableCrcKernels().size(), 2u);
  for (const CrcKernel& kernel : AvailableCrcKernels()) {
    for (std::size_t n : lengths) {
      const std::size_t offset = random() % 64;
      const std::uint32_t reg = static_cast<std::uint32_t>(random());
      ASSERT_EQ(kernel.update(reg, data.data() + offset, n), ZlibRegister(reg, data.data() + offset, n))
          << kernel.name << " length " << n << " offset " << offset;
    }
  }
}

TEST(Crc, AnySplitIntoBlocksGivesTheWholeStreamValue) {
  const std::vector<std::uint8_t> data = test::RandomBytes(200000, 11);
  const std::uint32_t whole = ZlibRegister(0xFFFFFFFFu, data.data(), data.size());
  std::mt19937 random(5);
  for (const CrcKernel& kernel : AvailableCrcKernels()) {
    for (int round = 0; round < 20; ++round) {
      std::uint32_t reg = 0xFFFFFFFFu;
      std::size_t at = 0;
      while (at < data.size()) {
        // Empty blocks, tiny ones and whole 16 KiB ones.
        const std::size_t pick = random() % 4;
        std::size_t n = pick == 0 ? 0 : pick == 1 ? random() % 40 : pick == 2 ? 16384 : random() % 20000;
        n = std::min(n, data.size() - at);
        reg = kernel.update(reg, data.data() + at, n);
        at += n;
      }
      ASSERT_EQ(reg, whole) << kernel.name;
    }
  }
}

TEST(Crc, MovingBytesBetweenFilesKeepsTheValue) {
  const std::string a = "first file", b = "second";
  const std::string c = "first fil", d = "esecond";
  auto run = [](const std::string& x, const std::string& y) {
    std::uint32_t reg = UpdateCrc(0xFFFFFFFFu, reinterpret_cast<const std::uint8_t*>(x.data()), x.size());
    return UpdateCrc(reg, reinterpret_cast<const std::uint8_t*>(y.data()), y.size());
  };
  EXPECT_EQ(run(a, b), run(c, d));
  EXPECT_NE(run(a, b), run(b, a));
}

}  // namespace
}  // namespace pelorin
