#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace pelorin {

// The strong hashes a scan can take of each file beside its CRC, and that
// the checksum lists of other tools give.
enum class HashAlgorithm : unsigned char { kNone, kMd5, kSha1, kSha256, kSha512, kBlake3 };

// The bytes of a hash's value: 16 for MD5 up to 64 for SHA-512; 0 for none.
[[nodiscard]] constexpr std::size_t DigestSize(HashAlgorithm algorithm) noexcept {
  switch (algorithm) {
    case HashAlgorithm::kNone:
      return 0;
    case HashAlgorithm::kMd5:
      return 16;
    case HashAlgorithm::kSha1:
      return 20;
    case HashAlgorithm::kSha256:
      return 32;
    case HashAlgorithm::kSha512:
      return 64;
    case HashAlgorithm::kBlake3:
      return 32;
  }
  return 0;
}

// How the tools of the field name each: "md5", "sha1", "sha256", "sha512",
// "blake3" (lower case, as --hash takes them and BagIt's file names give them).
[[nodiscard]] std::string_view NameOf(HashAlgorithm algorithm) noexcept;
// The algorithm of such a name, of either case; none for any other.
[[nodiscard]] std::optional<HashAlgorithm> AlgorithmNamed(std::string_view name) noexcept;

// One file's strong hash, or none where the scan was asked for none.
struct Digest {
  HashAlgorithm algorithm = HashAlgorithm::kNone;
  std::array<std::uint8_t, 64> bytes{};

  [[nodiscard]] bool Empty() const noexcept { return algorithm == HashAlgorithm::kNone; }
  [[nodiscard]] std::span<const std::uint8_t> Value() const noexcept { return {bytes.data(), DigestSize(algorithm)}; }
  bool operator==(const Digest& other) const noexcept {
    if (algorithm != other.algorithm) return false;
    const std::span<const std::uint8_t> mine = Value();
    const std::span<const std::uint8_t> theirs = other.Value();
    for (std::size_t i = 0; i < mine.size(); ++i)
      if (mine[i] != theirs[i]) return false;
    return true;
  }
};

}  // namespace pelorin
