#include "system_hash.h"

#include <windows.h>
// After windows.h, whose types it takes.
#include <bcrypt.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <new>
#include <span>
#include <vector>

#include "zero_bytes.h"

namespace pelorin {

namespace {

struct ProviderClose {
  void operator()(BCRYPT_ALG_HANDLE provider) const noexcept { BCryptCloseAlgorithmProvider(provider, 0); }
};
using Provider = std::unique_ptr<void, ProviderClose>;

struct HashDestroy {
  void operator()(BCRYPT_HASH_HANDLE hash) const noexcept { BCryptDestroyHash(hash); }
};
using HashHandle = std::unique_ptr<void, HashDestroy>;

const wchar_t* AlgorithmId(HashAlgorithm algorithm) noexcept {
  switch (algorithm) {
    case HashAlgorithm::kMd5:
      return BCRYPT_MD5_ALGORITHM;
    case HashAlgorithm::kSha1:
      return BCRYPT_SHA1_ALGORITHM;
    case HashAlgorithm::kSha256:
      return BCRYPT_SHA256_ALGORITHM;
    case HashAlgorithm::kSha512:
      return BCRYPT_SHA512_ALGORITHM;
    case HashAlgorithm::kNone:
    case HashAlgorithm::kBlake3:
      break;
  }
  return nullptr;
}

// The provider, the hash's own object (its memory is the caller's to give)
// and the hash: closed in the reverse order.
class CngHash final : public FileHash {
 public:
  CngHash(HashAlgorithm algorithm, Provider provider, std::vector<UCHAR> object) noexcept
      : algorithm_(algorithm), provider_(std::move(provider)), object_(std::move(object)) {}

  bool Create() noexcept {
    BCRYPT_HASH_HANDLE hash = nullptr;
    if (BCryptCreateHash(provider_.get(), &hash, object_.data(), static_cast<ULONG>(object_.size()), nullptr, 0, 0) !=
        0)
      return false;
    hash_.reset(hash);
    return true;
  }
  void Update(std::span<const std::uint8_t> bytes) noexcept override {
    // ULONG at a time: a span may be longer than 4 GiB.
    while (!bytes.empty()) {
      const std::size_t n = std::min<std::size_t>(bytes.size(), 1u << 30);
      BCryptHashData(hash_.get(), const_cast<PUCHAR>(bytes.data()), static_cast<ULONG>(n), 0);
      bytes = bytes.subspan(n);
    }
  }
  void Zeros(std::uint64_t count) noexcept override {
    FeedZeros(count, [this](std::span<const std::uint8_t> zeros) { Update(zeros); });
  }
  Digest Finish() noexcept override {
    Digest digest;
    digest.algorithm = algorithm_;
    BCryptFinishHash(hash_.get(), digest.bytes.data(), static_cast<ULONG>(DigestSize(algorithm_)), 0);
    return digest;
  }
  // A hash object anew in the same memory, from the provider kept open:
  // opening the provider is what costs.
  void Reset() noexcept override {
    hash_.reset();
    // Fails only where the first creation, which took the same, would have.
    Create();
  }

 private:
  HashAlgorithm algorithm_;
  Provider provider_;
  std::vector<UCHAR> object_;
  HashHandle hash_;
};

}  // namespace

std::unique_ptr<FileHash> MakeSystemHash(HashAlgorithm algorithm) noexcept {
  const wchar_t* id = AlgorithmId(algorithm);
  if (id == nullptr) return nullptr;
  BCRYPT_ALG_HANDLE opened = nullptr;
  if (BCryptOpenAlgorithmProvider(&opened, id, nullptr, 0) != 0) return nullptr;
  Provider provider(opened);
  DWORD objectSize = 0;
  ULONG got = 0;
  if (BCryptGetProperty(provider.get(), BCRYPT_OBJECT_LENGTH, reinterpret_cast<PUCHAR>(&objectSize), sizeof objectSize,
                        &got, 0) != 0)
    return nullptr;
  try {
    auto hash = std::make_unique<CngHash>(algorithm, std::move(provider), std::vector<UCHAR>(objectSize));
    if (!hash->Create()) return nullptr;
    return hash;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

}  // namespace pelorin
