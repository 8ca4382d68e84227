#include "system_hash.h"

#include <openssl/evp.h>

#include <memory>
#include <new>

#include "zero_bytes.h"

namespace pelorin {

namespace {

struct ContextFree {
  void operator()(EVP_MD_CTX* context) const noexcept { EVP_MD_CTX_free(context); }
};
using Context = std::unique_ptr<EVP_MD_CTX, ContextFree>;

// OpenSSL's own digests, built in: no provider to fetch them from.
const EVP_MD* DigestOf(HashAlgorithm algorithm) noexcept {
  switch (algorithm) {
    case HashAlgorithm::kMd5:
      return EVP_md5();
    case HashAlgorithm::kSha1:
      return EVP_sha1();
    case HashAlgorithm::kSha256:
      return EVP_sha256();
    case HashAlgorithm::kSha512:
      return EVP_sha512();
    case HashAlgorithm::kNone:
    case HashAlgorithm::kBlake3:
      break;
  }
  return nullptr;
}

class OpenSslHash final : public FileHash {
 public:
  OpenSslHash(HashAlgorithm algorithm, Context context) noexcept
      : algorithm_(algorithm), context_(std::move(context)) {}

  void Update(std::span<const std::uint8_t> bytes) noexcept override {
    // Fails only for a context that is not set up, which this never holds.
    if (!bytes.empty()) EVP_DigestUpdate(context_.get(), bytes.data(), bytes.size());
  }
  void Zeros(std::uint64_t count) noexcept override {
    FeedZeros(count, [this](std::span<const std::uint8_t> zeros) { Update(zeros); });
  }
  Digest Finish() noexcept override {
    Digest digest;
    digest.algorithm = algorithm_;
    unsigned int size = 0;
    EVP_DigestFinal_ex(context_.get(), digest.bytes.data(), &size);
    return digest;
  }

 private:
  HashAlgorithm algorithm_;
  Context context_;
};

}  // namespace

std::unique_ptr<FileHash> MakeSystemHash(HashAlgorithm algorithm) noexcept {
  const EVP_MD* md = DigestOf(algorithm);
  if (md == nullptr) return nullptr;
  Context context(EVP_MD_CTX_new());
  if (!context || EVP_DigestInit_ex(context.get(), md, nullptr) != 1) return nullptr;
  return std::unique_ptr<FileHash>(new (std::nothrow) OpenSslHash(algorithm, std::move(context)));
}

}  // namespace pelorin
