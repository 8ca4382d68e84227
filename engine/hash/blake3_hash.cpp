/*
 * Feeds a file's bytes and holes, in order, to one incremental BLAKE3 hasher, which Reset readies
 * for another file.
 */
#include "blake3_hash.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <new>
#include <span>

#include "blake3.h"
#include "digest.h"
#include "file_hash.h"

namespace pelorin {

namespace {

class Blake3Hash final : public FileHash {
 public:
  Blake3Hash() noexcept { blake3_hasher_init(&hasher_); }

  void Update(std::span<const std::uint8_t> bytes) noexcept override {
    blake3_hasher_update(&hasher_, bytes.data(), bytes.size());
  }

  // Hashes a hole from one shared block of zeros: 40000 goes in as 16384, 16384 and 7232, and 0
  // adds nothing.
  void Zeros(std::uint64_t count) noexcept override {
    static constexpr std::array<std::uint8_t, 16384> kZeros{};
    while (count > 0) {
      const auto step = static_cast<std::size_t>(std::min<std::uint64_t>(count, kZeros.size()));
      blake3_hasher_update(&hasher_, kZeros.data(), step);
      count -= step;
    }
  }

  Digest Finish() noexcept override {
    Digest digest;
    digest.algorithm = HashAlgorithm::kBlake3;
    blake3_hasher_finalize(&hasher_, digest.bytes.data(), BLAKE3_OUT_LEN);
    return digest;
  }

  void Reset() noexcept override { blake3_hasher_reset(&hasher_); }

 private:
  blake3_hasher hasher_{};
};

}  // namespace

// Gives null when memory runs out; a throwing new would end the process here, as the function is
// noexcept.
std::unique_ptr<FileHash> MakeBlake3Hash() noexcept { return std::unique_ptr<FileHash>(new (std::nothrow) Blake3Hash); }

}  // namespace pelorin
