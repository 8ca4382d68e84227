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

struct DigestFree {
  void operator()(EVP_MD* md) const noexcept { EVP_MD_free(md); }
};
using FetchedDigest = std::unique_ptr<EVP_MD, DigestFree>;

// OpenSSL's names for its default provider's digests.
const char* NameFor(HashAlgorithm algorithm) noexcept {
  switch (algorithm) {
    case HashAlgorithm::kMd5:
      return "MD5";
    case HashAlgorithm::kSha1:
      return "SHA1";
    case HashAlgorithm::kSha256:
      return "SHA256";
    case HashAlgorithm::kSha512:
      return "SHA512";
    case HashAlgorithm::kNone:
    case HashAlgorithm::kBlake3:
      break;
  }
  return nullptr;
}

// The digest is fetched once, for the hash's life: given one of the
// built-in EVP_sha256() and such, every init looks it up again in the
// provider's store, under a lock that threads hashing small files side by
// side then wait on (4 µs a file with 8 threads, against 0.28 µs on one).
// Given the fetched one, an init only sets the context up.
class OpenSslHash final : public FileHash {
 public:
  OpenSslHash(HashAlgorithm algorithm, FetchedDigest md, Context context) noexcept
      : algorithm_(algorithm), md_(std::move(md)), context_(std::move(context)) {}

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
  void Reset() noexcept override {
    // Fails only where the provider cannot give a context memory; the
    // first init, which the same would fail, did not.
    EVP_DigestInit_ex(context_.get(), md_.get(), nullptr);
  }

 private:
  HashAlgorithm algorithm_;
  FetchedDigest md_;
  Context context_;
};

}  // namespace

std::unique_ptr<FileHash> MakeSystemHash(HashAlgorithm algorithm) noexcept {
  const char* name = NameFor(algorithm);
  if (name == nullptr) return nullptr;
  FetchedDigest md(EVP_MD_fetch(nullptr, name, nullptr));
  Context context(EVP_MD_CTX_new());
  if (!md || !context || EVP_DigestInit_ex(context.get(), md.get(), nullptr) != 1) return nullptr;
  return std::unique_ptr<FileHash>(new (std::nothrow) OpenSslHash(algorithm, std::move(md), std::move(context)));
}

}  // namespace pelorin
