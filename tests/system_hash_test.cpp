// The system library's hashes: the algorithms' published values, the same
// value however the bytes are handed over, and (where the checksum tools
// are at hand) the value sha256sum and its kin give the same file.
#include "system_hash.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "file_hash.h"
#include "hex_digest.h"
#include "random_bytes.h"

#ifndef _WIN32
#include <filesystem>

#include "temp_tree.h"
#endif

namespace pelorin {
namespace {

using test::Hex;

constexpr HashAlgorithm kAlgorithms[] = {HashAlgorithm::kMd5, HashAlgorithm::kSha1, HashAlgorithm::kSha256,
                                         HashAlgorithm::kSha512};

Digest HashOf(HashAlgorithm algorithm, std::span<const std::uint8_t> bytes) {
  const std::unique_ptr<FileHash> hash = MakeSystemHash(algorithm);
  EXPECT_NE(hash, nullptr);
  if (!hash) return {};
  hash->Update(bytes);
  return hash->Finish();
}

std::span<const std::uint8_t> BytesOf(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// RFC 1321's and FIPS 180's examples: the empty message, "abc", the 448-bit
// message and a million 'a'.
struct Vector {
  HashAlgorithm algorithm;
  int message;
  const char* value;
};
constexpr Vector kVectors[] = {
    {HashAlgorithm::kMd5, 0, "d41d8cd98f00b204e9800998ecf8427e"},
    {HashAlgorithm::kMd5, 1, "900150983cd24fb0d6963f7d28e17f72"},
    {HashAlgorithm::kMd5, 2, "8215ef0796a20bcaaae116d3876c664a"},
    {HashAlgorithm::kMd5, 3, "7707d6ae4e027c70eea2a935c2296f21"},
    {HashAlgorithm::kSha1, 0, "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
    {HashAlgorithm::kSha1, 1, "a9993e364706816aba3e25717850c26c9cd0d89d"},
    {HashAlgorithm::kSha1, 2, "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
    {HashAlgorithm::kSha1, 3, "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
    {HashAlgorithm::kSha256, 0, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {HashAlgorithm::kSha256, 1, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {HashAlgorithm::kSha256, 2, "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {HashAlgorithm::kSha256, 3, "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    {HashAlgorithm::kSha512, 0,
     "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417a81a"
     "538327af927da3e"},
    {HashAlgorithm::kSha512, 1,
     "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e"
     "2a9ac94fa54ca49f"},
    {HashAlgorithm::kSha512, 2,
     "204a8fc6dda82f0a0ced7beb8e08a41657c16ef468b228a8279be331a703c33596fd15c13b1b07f9aa1d3bea57789ca031ad85c7a71dd703"
     "54ec631238ca3445"},
    {HashAlgorithm::kSha512, 3,
     "e718483d0ce769644e2e42c7bc15b4638e1f98b13b2044285632a803afa973ebde0ff244877ea60a4cb0432ce577c31beb009c5c2c49aa2e"
     "4eadb217ad8cc09b"},
};

std::string Message(int which) {
  switch (which) {
    case 1:
      return "abc";
    case 2:
      return "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
    case 3:
      return std::string(1000000, 'a');
    default:
      return {};
  }
}

TEST(SystemHash, GivesThePublishedValues) {
  for (const Vector& vector : kVectors) {
    const std::string message = Message(vector.message);
    const Digest digest = HashOf(vector.algorithm, BytesOf(message));
    EXPECT_EQ(digest.algorithm, vector.algorithm);
    EXPECT_EQ(Hex(digest), vector.value) << NameOf(vector.algorithm) << " of message " << vector.message;
  }
}

TEST(SystemHash, IsNoneForWhatTheSystemDoesNotHash) {
  EXPECT_EQ(MakeSystemHash(HashAlgorithm::kNone), nullptr);
  EXPECT_EQ(MakeSystemHash(HashAlgorithm::kBlake3), nullptr);
}

// Bytes in pieces of any size, and zeros told as a count, give the value of
// the whole in one go.
TEST(SystemHash, HasOneValueHoweverTheBytesCome) {
  std::vector<std::uint8_t> bytes = test::RandomBytes(300000, 7);
  constexpr std::size_t kZerosAt = 1025;
  constexpr std::size_t kZeros = 70001;
  std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(kZerosAt), kZeros, std::uint8_t{0});
  for (const HashAlgorithm algorithm : kAlgorithms) {
    const Digest whole = HashOf(algorithm, bytes);
    for (const std::size_t piece : {1u, 63u, 64u, 65u, 16384u, 100000u}) {
      const std::unique_ptr<FileHash> hash = MakeSystemHash(algorithm);
      ASSERT_NE(hash, nullptr);
      const std::span<const std::uint8_t> all(bytes);
      for (std::size_t at = 0; at < all.size();) {
        if (at == kZerosAt) {
          hash->Zeros(kZeros);
          at += kZeros;
          continue;
        }
        const std::size_t n = std::min({piece, all.size() - at, at < kZerosAt ? kZerosAt - at : all.size()});
        hash->Update(all.subspan(at, n));
        at += n;
      }
      EXPECT_EQ(hash->Finish(), whole) << NameOf(algorithm) << " in pieces of " << piece;
    }
  }
}

// One hash serves file after file: reset after its value was taken, or
// part way through a file that failed, it gives each file the value a
// hash made for it alone gives. BLAKE3's own hasher too.
TEST(SystemHash, ResetBeginsAnewWhateverCameBefore) {
  const std::vector<std::uint8_t> first = test::RandomBytes(5000, 3);
  const std::vector<std::uint8_t> second = test::RandomBytes(777, 4);
  for (const HashAlgorithm algorithm : {HashAlgorithm::kMd5, HashAlgorithm::kSha1, HashAlgorithm::kSha256,
                                        HashAlgorithm::kSha512, HashAlgorithm::kBlake3}) {
    SCOPED_TRACE(std::string(NameOf(algorithm)));
    const std::unique_ptr<FileHash> fresh = MakeFileHash(algorithm);
    ASSERT_NE(fresh, nullptr);
    fresh->Update(second);
    const Digest alone = fresh->Finish();
    const std::unique_ptr<FileHash> hash = MakeFileHash(algorithm);
    ASSERT_NE(hash, nullptr);
    hash->Update(first);
    const Digest before = hash->Finish();
    EXPECT_NE(before, alone);
    hash->Reset();
    hash->Update(second);
    EXPECT_EQ(hash->Finish(), alone);
    hash->Reset();
    hash->Update(first);  // a file that fails part way: its value is never taken
    hash->Reset();
    hash->Update(first);
    EXPECT_EQ(hash->Finish(), before);
    hash->Reset();
    EXPECT_EQ(hash->Finish(), MakeFileHash(algorithm)->Finish());  // no bytes
  }
}

#ifndef _WIN32
// What the coreutils tool of `algorithm` prints for the file at `path`;
// empty where it cannot be run.
std::string ToolSays(HashAlgorithm algorithm, const std::filesystem::path& path) {
  const std::string command = std::string(NameOf(algorithm)) + "sum -- '" + path.string() + "'";
  std::FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return {};
  std::string out;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
  if (::pclose(pipe) != 0) return {};
  return out.substr(0, out.find(' '));
}

TEST(SystemHash, AgreesWithTheChecksumTools) {
  const test::TempTree tree(test::Room::kInMemory);
  constexpr std::size_t kMiB = 1 << 20;
  for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{1023}, std::size_t{1024},
                                 std::size_t{1025}, kMiB - 1, kMiB, kMiB + 1}) {
    const std::vector<std::uint8_t> bytes = test::RandomBytes(size, static_cast<std::uint32_t>(size));
    tree.File("f", bytes);
    for (const HashAlgorithm algorithm : kAlgorithms) {
      const std::string tool = ToolSays(algorithm, tree.Path("f"));
      ASSERT_FALSE(tool.empty()) << NameOf(algorithm) << "sum could not be run";
      EXPECT_EQ(Hex(HashOf(algorithm, bytes)), tool) << NameOf(algorithm) << " of " << size << " bytes";
    }
  }
}
#endif

}  // namespace
}  // namespace pelorin
