#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "digest.h"

namespace pelorin {

// A strong hash of one file's bytes, taken in their order. One hash may
// serve file after file: setting one up may cost more than hashing a small
// file (a library that looks its algorithm up under a lock of its own).
class FileHash {
 public:
  virtual ~FileHash() = default;
  virtual void Update(std::span<const std::uint8_t> bytes) noexcept = 0;
  // `count` zero bytes: a hole of the file, hashed as the zeros it reads as.
  virtual void Zeros(std::uint64_t count) noexcept = 0;
  // The value of every byte given; the hash is spent until Reset.
  [[nodiscard]] virtual Digest Finish() noexcept = 0;
  // Begins anew, as made: the hash of no bytes, whatever was given before.
  virtual void Reset() noexcept = 0;
};

// A hash of `algorithm` for one file; none for kNone, or where memory or the
// system's library fails.
std::unique_ptr<FileHash> MakeFileHash(HashAlgorithm algorithm) noexcept;

}  // namespace pelorin
