// Throughput of UpdateCrc against the byte-wise reference and the CRC-32 of
// well-known libraries, all over the scan's 16384-byte blocks; and combines
// a second, by CombineCrc and by each form of its multiplication.
#include <benchmark/benchmark.h>
#include <isa-l/crc.h>
#include <libdeflate.h>
#include <zlib.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "crc32.h"

namespace {

// Times five CRC-32 routines over one shared buffer of pseudorandom bytes. Each case wraps its
// routine in a lambda of the same signature and hands it to Run, which fetches the buffer before
// the timed loop starts. The cases are registered by name at the end, and the main that
// BENCHMARK_MAIN supplies runs them.
constexpr std::size_t kBlock = 16384;

const std::vector<std::uint8_t>& Block() {
  static const std::vector<std::uint8_t> block = [] {
    std::vector<std::uint8_t> data(kBlock);
    // The fixed seed gives the same bytes in every run, so figures from different runs compare.
    std::mt19937 random(12345);
    for (auto& byte : data) byte = static_cast<std::uint8_t>(random());
    return data;
  }();
  return block;
}

template <typename Update>
void Run(benchmark::State& state, Update update) {
  const auto& block = Block();
  std::uint32_t crc = 0;
  for (auto _ : state) {
    // Each result is the next call's starting CRC, so the calls form a chain and none can be
    // dropped or started before the last has ended.
    crc = update(crc, block.data(), block.size());
    benchmark::DoNotOptimize(crc);
  }
  // 1000 iterations count as 16,384,000 bytes.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(kBlock));
}

void UpdateCrcCase(benchmark::State& state) {
  Run(state, [](std::uint32_t c, const std::uint8_t* p, std::size_t n) { return pelorin::UpdateCrc(c, p, n); });
}
void BytewiseCase(benchmark::State& state) {
  Run(state, [](std::uint32_t c, const std::uint8_t* p, std::size_t n) { return pelorin::UpdateCrcBytewise(c, p, n); });
}
void ZlibCase(benchmark::State& state) {
  Run(state, [](std::uint32_t c, const std::uint8_t* p, std::size_t n) {
    return static_cast<std::uint32_t>(crc32(c, p, static_cast<uInt>(n)));
  });
}
void LibdeflateCase(benchmark::State& state) {
  Run(state, [](std::uint32_t c, const std::uint8_t* p, std::size_t n) { return libdeflate_crc32(c, p, n); });
}
void IsalCase(benchmark::State& state) {
  Run(state, [](std::uint32_t c, const std::uint8_t* p, std::size_t n) { return crc32_gzip_refl(c, p, n); });
}

// File sizes of every bit width up to 1 TiB, as a manifest holds them.
const std::vector<std::uint64_t>& CombineLengths() {
  static const std::vector<std::uint64_t> lengths = [] {
    std::vector<std::uint64_t> sizes(4096);
    std::mt19937_64 random(54321);
    for (auto& size : sizes) size = random() >> (63 - random() % 41);
    return sizes;
  }();
  return lengths;
}

// Each combine waits on the one before, as the files of a stream do. The
// bytes counted are those of the files whose CRCs are combined.
template <typename Shift>
void RunCombines(benchmark::State& state, Shift shift) {
  const auto& lengths = CombineLengths();
  std::uint32_t crc = 0;
  std::uint64_t bytes = 0;
  for (auto _ : state) {
    for (const std::uint64_t length : lengths) {
      crc = shift(crc, length) ^ static_cast<std::uint32_t>(length);
      bytes += length;
    }
    benchmark::DoNotOptimize(crc);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(lengths.size()));
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}

void CombineCrcCase(benchmark::State& state) {
  RunCombines(state, [](std::uint32_t c, std::uint64_t n) { return pelorin::CombineCrc(c, 0, n); });
}

}  // namespace

BENCHMARK(UpdateCrcCase)->Name("crc/UpdateCrc/16384");
BENCHMARK(BytewiseCase)->Name("crc/bytewise/16384");
BENCHMARK(ZlibCase)->Name("crc/zlib/16384");
BENCHMARK(LibdeflateCase)->Name("crc/libdeflate/16384");
BENCHMARK(IsalCase)->Name("crc/isal/16384");

BENCHMARK(CombineCrcCase)->Name("crc/combine/CombineCrc");

int main(int argc, char** argv) {
  for (const pelorin::CrcCombineKernel& kernel : pelorin::AvailableCrcCombineKernels()) {
    benchmark::RegisterBenchmark(
        (std::string("crc/combine/") + kernel.name).c_str(),
        [shift = kernel.shiftPastZeros](benchmark::State& state) { RunCombines(state, shift); });
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
