// One core's rate of BLAKE3 against the scan's CRC, over pieces of 128 KiB
// (the plans' smallest chunk) of a 1 MiB buffer taken over and over: BLAKE3
// in the file's order by the library's hasher, BLAKE3 as the readers would
// take it (each piece a subtree, merged in order), and ISA-L's CRC-32 beside
// ours. Each case's best of five runs; prints each rate and its ratio to the
// CRC's, measured in this run. Usage: hash_bench [GIB] (1 unless given).
#include <isa-l/crc.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <span>
#include <vector>

#include "blake3.h"
#include "blake3_pieces.h"
#include "crc32.h"
#include "digest.h"

namespace {

constexpr std::size_t kPiece = std::size_t{128} << 10;
constexpr std::size_t kBuffer = std::size_t{1} << 20;

// Seconds of the best of five runs of `pass`.
double Best(const std::function<void()>& pass) {
  double best = 1e9;
  for (int run = 0; run < 5; ++run) {
    const auto start = std::chrono::steady_clock::now();
    pass();
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  const std::uint64_t gib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1;
  if (gib == 0) {
    std::fprintf(stderr, "usage: hash_bench [GIB]\n");
    return 2;
  }
  const std::uint64_t total = gib << 30;
  std::vector<std::uint8_t> buffer(kBuffer);
  std::mt19937 random(12345);
  for (auto& byte : buffer) byte = static_cast<std::uint8_t>(random());
  const std::span<const std::uint8_t> bytes(buffer);
  auto piece_at = [&](std::uint64_t offset) { return bytes.subspan(offset % kBuffer, kPiece); };

  std::uint32_t sink = 0;
  const double ours = Best([&] {
    std::uint32_t crc = 0;
    for (std::uint64_t at = 0; at < total; at += kPiece) crc = pelorin::UpdateCrc(crc, piece_at(at).data(), kPiece);
    sink ^= crc;
  });
  const double isal = Best([&] {
    std::uint32_t crc = 0;
    for (std::uint64_t at = 0; at < total; at += kPiece) crc = crc32_gzip_refl(crc, piece_at(at).data(), kPiece);
    sink ^= crc;
  });
  const double in_order = Best([&] {
    blake3_hasher hasher;
    blake3_hasher_init(&hasher);
    for (std::uint64_t at = 0; at < total; at += kPiece) blake3_hasher_update(&hasher, piece_at(at).data(), kPiece);
    std::uint8_t out[BLAKE3_OUT_LEN];
    blake3_hasher_finalize(&hasher, out, sizeof out);
    sink ^= out[0];
  });
  const double pieces = Best([&] {
    pelorin::Blake3Merge merge;
    for (std::uint64_t at = 0; at < total; at += kPiece) {
      pelorin::Blake3Piece piece(at);
      piece.Update(piece_at(at));
      merge.Add(piece.Finish());
    }
    sink ^= merge.Finish().bytes[0];
  });

  const auto rate = [&](double seconds) { return static_cast<double>(total) / seconds / 1e9; };
  std::printf("crc (ours)       %7.2f GB/s  1.00x\n", rate(ours));
  std::printf("crc (isa-l)      %7.2f GB/s  %.2fx\n", rate(isal), ours / isal);
  std::printf("blake3 in order  %7.2f GB/s  %.2fx\n", rate(in_order), ours / in_order);
  std::printf("blake3 in pieces %7.2f GB/s  %.2fx (%.2fx in order)\n", rate(pieces), ours / pieces, in_order / pieces);
  std::printf("sink=%u\n", static_cast<unsigned>(sink));
  return 0;
}
