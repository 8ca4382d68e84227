/*
 * Checks that a BLAKE3 hash put together from separately hashed pieces of a file equals the hash
 * of the same bytes taken in one pass. Input bytes go two ways: InOrder runs them through the
 * library's hasher for the expected digest, while InPieces cuts them, hashes the cuts on threads
 * through HashPiece and merges the values in file order. A table of precomputed hashes ties the
 * results to a source outside this program. Further tests look at the shape of a single piece's
 * value, at runs of zeros given by length alone, and at pieces the merge must turn away.
 */
#include "blake3_pieces.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "blake3.h"
#include "blake3_hash.h"
#include "digest.h"
#include "file_hash.h"
#include "random_bytes.h"

namespace pelorin {
namespace {

constexpr std::size_t kChunk = kBlake3ChunkBytes;
constexpr std::size_t kMiB = std::size_t{1} << 20;

// Filled row by row from the included table, so the order of the fields must stay that of its
// rows: length first, then the hash as text.
struct Vector {
  std::size_t length;
  std::string_view hash;
};

// The official vectors' inputs, hashed by b3sum when the tests are built.
constexpr Vector kVectors[] = {
#include "blake3_vectors.inc"
};

// Lowercase, high half of each byte first (0xAF gives "af"), since the result is compared as text
// with the table's hashes.
std::string Hex(const Digest& digest) {
  static constexpr std::string_view kDigits = "0123456789abcdef";
  std::string hex;
  for (const std::uint8_t byte : digest.Value()) {
    hex += kDigits[byte >> 4];
    hex += kDigits[byte & 15];
  }
  return hex;
}

// The library's own hasher over all the bytes in one go: the oracle of the
// pieces.
Digest InOrder(std::span<const std::uint8_t> bytes) {
  blake3_hasher hasher;
  blake3_hasher_init(&hasher);
  blake3_hasher_update(&hasher, bytes.data(), bytes.size());
  Digest digest;
  digest.algorithm = HashAlgorithm::kBlake3;
  blake3_hasher_finalize(&hasher, digest.bytes.data(), BLAKE3_OUT_LEN);
  return digest;
}

// One piece of [begin, end), given in reads of `read` bytes.
Blake3PieceValue HashPiece(std::span<const std::uint8_t> file, std::size_t begin, std::size_t end,
                           std::size_t read = kMiB) {
  // The piece needs its offset in the file because BLAKE3 mixes each chunk's index into that
  // chunk's hash: the same bytes elsewhere hash differently. With begin equal to end the loop
  // below does not run, and the value is that of an empty piece.
  Blake3Piece piece(begin);
  for (std::size_t at = begin; at < end; at += read) piece.Update(file.subspan(at, std::min(read, end - at)));
  return piece.Finish();
}

// The file cut at `cuts` (multiples of 1024, rising, none at 0 or the end),
// each piece hashed on one of `threads` threads in a shuffled order, merged
// in the file's order.
Digest InPieces(std::span<const std::uint8_t> file, const std::vector<std::size_t>& cuts, unsigned threads = 1,
                std::uint32_t seed = 1, std::size_t read = kMiB) {
  // The start at 0 is added here, so no cuts means one piece over the whole file, even an empty
  // one.
  std::vector<std::size_t> starts{0};
  starts.insert(starts.end(), cuts.begin(), cuts.end());
  std::vector<std::size_t> order(starts.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  // Only the order of hashing is shuffled; each value is still stored under its place in the file.
  std::shuffle(order.begin(), order.end(), std::mt19937(seed));
  std::vector<Blake3PieceValue> values(starts.size());
  std::atomic<std::size_t> next{0};
  std::vector<std::jthread> workers;
  for (unsigned t = 0; t < threads; ++t)
    workers.emplace_back([&] {
      // The atomic counter hands each k to one thread, so no piece is hashed twice and no two
      // threads write the same element of values; that is why no lock is needed.
      for (std::size_t k = next++; k < order.size(); k = next++) {
        const std::size_t i = order[k];
        const std::size_t end = i + 1 < starts.size() ? starts[i + 1] : file.size();
        values[i] = HashPiece(file, starts[i], end, read);
      }
    });
  // Destroying a jthread joins it. This must come before the merge, which reads what the threads
  // wrote.
  workers.clear();
  Blake3Merge merge;
  for (const Blake3PieceValue& value : values) EXPECT_TRUE(merge.Add(value));
  return merge.Finish();
}

// The end is never a cut, which would leave an empty last piece: a size of 2048 in pieces of 1024
// gives the one cut 1024, and a size of 1024 gives none.
std::vector<std::size_t> EveryPiece(std::size_t size, std::size_t piece) {
  std::vector<std::size_t> cuts;
  for (std::size_t at = piece; at < size; at += piece) cuts.push_back(at);
  return cuts;
}

// As 251 does not divide the chunk size, neighbouring chunks differ: the second starts with 1024 %
// 251 = 20, not 0. Chunks swapped by mistake would therefore change the hash.
std::vector<std::uint8_t> Pattern(std::size_t length) {
  std::vector<std::uint8_t> bytes(length);
  for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<std::uint8_t>(i % 251);
  return bytes;
}

TEST(Blake3Vectors, InOrderAndInPiecesGiveTheOfficialInputsHashAsB3sum) {
  for (const Vector& vector : kVectors) {
    SCOPED_TRACE(vector.length);
    const std::vector<std::uint8_t> input = Pattern(vector.length);
    const std::unique_ptr<FileHash> hash = MakeBlake3Hash();
    ASSERT_NE(hash, nullptr);
    hash->Update(input);
    EXPECT_EQ(Hex(hash->Finish()), vector.hash);
    EXPECT_EQ(Hex(InPieces(input, {})), vector.hash);
    // Every chunk a piece of its own, hashed out of order, read a block at a time.
    EXPECT_EQ(Hex(InPieces(input, EveryPiece(input.size(), kChunk), 1, 7, 64)), vector.hash);
  }
}

TEST(Blake3Vectors, TheHashIsThirtyTwoBytesOfBlake3) {
  const std::unique_ptr<FileHash> hash = MakeBlake3Hash();
  ASSERT_NE(hash, nullptr);
  // The last row of the table, which must not be empty.
  const std::vector<std::uint8_t> input = Pattern(std::end(kVectors)[-1].length);
  hash->Update(input);
  const Digest digest = hash->Finish();
  EXPECT_EQ(digest.algorithm, HashAlgorithm::kBlake3);
  EXPECT_EQ(digest.Value().size(), 32U);
  EXPECT_EQ(digest, InOrder(input));
}

// Sizes at each boundary of the tree: the chunk, a piece of the plans'
// smallest and of 1 MiB, and a file of 16 MiB, each one less, exact and one
// more; cut as the readers cut, and read in reads that do not fall on chunks.
TEST(Blake3Pieces, EqualTheInOrderHashAroundEveryBoundary) {
  // The extra byte is for the largest size below, 16 MiB + 1.
  const std::vector<std::uint8_t> file = test::RandomBytes(16 * kMiB + 1, 37);
  const std::span<const std::uint8_t> all(file);
  std::vector<std::size_t> sizes{0, 1, 2, 63, 64, 65};
  for (const std::size_t edge : {kChunk, 2 * kChunk, 128 * kChunk, kMiB, 16 * kMiB})
    for (const std::size_t size : {edge - 1, edge, edge + 1}) sizes.push_back(size);
  for (const std::size_t size : sizes) {
    SCOPED_TRACE(size);
    const std::span<const std::uint8_t> bytes = all.first(size);
    const Digest expected = InOrder(bytes);
    EXPECT_EQ(InPieces(bytes, {}), expected);
    EXPECT_EQ(InPieces(bytes, EveryPiece(size, 128 * kChunk), 3, 5), expected);
    EXPECT_EQ(InPieces(bytes, EveryPiece(size, kMiB), 2, 9, 4000), expected);
    // Of the sizes above, the largest to get here is 1 MiB + 1, which chunk-sized cuts turn into
    // 1025 pieces, the last of one byte.
    if (size <= 2 * kMiB) {
      EXPECT_EQ(InPieces(bytes, EveryPiece(size, kChunk), 2, 3, 1000), expected);
      EXPECT_EQ(InPieces(bytes, EveryPiece(size, kChunk), 2, 4, kChunk), expected);
      // Pieces of three chunks do not line up with the tree: the one from chunk 3 to 5 holds chunk
      // 3 alone and the pair 4 and 5, so the merge has to join subtrees across pieces.
      EXPECT_EQ(InPieces(bytes, EveryPiece(size, 3 * kChunk), 2, 6, kChunk), expected);
    }
  }
}

TEST(Blake3Pieces, RandomAlignedCuttingsMergedFromSeveralThreadsEqualTheInOrderHash) {
  const std::vector<std::uint8_t> file = test::RandomBytes(3 * kMiB + 517, 41);
  std::mt19937 random(43);
  for (int round = 0; round < 30; ++round) {
    SCOPED_TRACE(round);
    const std::size_t size = std::uniform_int_distribution<std::size_t>(0, file.size())(random);
    const std::span<const std::uint8_t> bytes = std::span<const std::uint8_t>(file).first(size);
    const std::size_t chunks = size / kChunk;
    std::vector<std::size_t> cuts;
    // With a single whole chunk and nothing after it, the range of cuts below would be empty,
    // which the distribution does not allow.
    if (chunks > 1) {
      const std::size_t count =
          std::uniform_int_distribution<std::size_t>(1, std::min<std::size_t>(chunks, 40))(random);
      // Where the size is a whole number of chunks, the last index is the file's end and is left
      // out: 3072 bytes can be cut at chunk 1 or 2, 3077 bytes also at 3.
      std::uniform_int_distribution<std::size_t> at(1, chunks - (size % kChunk == 0 ? 1 : 0));
      for (std::size_t i = 0; i < count; ++i) cuts.push_back(at(random) * kChunk);
      std::sort(cuts.begin(), cuts.end());
      // The same cut drawn twice would make an empty piece; unique drops only neighbours, hence
      // the sort first.
      cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
      std::erase_if(cuts, [&](std::size_t cut) { return cut >= size; });
    }
    // Reads of any size, and of whole chunks as the readers make them.
    std::size_t read = std::uniform_int_distribution<std::size_t>(1, 300000)(random);
    if (round % 2 == 0) read = kChunk * std::uniform_int_distribution<std::size_t>(1, 200)(random);
    EXPECT_EQ(InPieces(bytes, cuts, 4, static_cast<std::uint32_t>(round), read), InOrder(bytes));
  }
}

TEST(Blake3Pieces, AnAlignedPieceOfAPowerOfTwoChunksIsOneSubtree) {
  constexpr std::size_t kPiece = 128 * kChunk;
  const std::vector<std::uint8_t> file = test::RandomBytes(4 * kPiece, 47);
  for (const std::size_t begin : {std::size_t{0}, kPiece, 3 * kPiece}) {
    const Blake3PieceValue value = HashPiece(file, begin, begin + kPiece);
    // The count leaves out the last subtree, which last_level describes: 128 chunks are 2^7, one
    // subtree of level 7.
    EXPECT_EQ(value.subtrees, 0U);
    EXPECT_EQ(value.last_level, 7U);
    EXPECT_EQ(value.chunks, 128U);
  }
  // Not aligned to its size: its subtrees rise and fall.
  const Blake3PieceValue value = HashPiece(file, kChunk, 6 * kChunk + 5);
  // The piece covers chunks 1 to 6, the last with 5 bytes. It splits into chunk 1, chunks 2 and 3,
  // chunks 4 and 5, which are the three counted, and then the short chunk 6 as the last, at level
  // 0.
  EXPECT_EQ(value.subtrees, 3U);
  EXPECT_EQ(value.last_level, 0U);
  EXPECT_EQ(value.chunks, 6U);
  EXPECT_TRUE(value.short_end);
}

TEST(Blake3Pieces, ZerosEqualZeroBytesGiven) {
  const std::vector<std::uint8_t> data = test::RandomBytes(3000, 53);
  for (const std::size_t zeros :
       {std::size_t{0}, std::size_t{1}, kChunk - 1, kChunk, std::size_t{5000}, std::size_t{70000}}) {
    SCOPED_TRACE(zeros);
    // The zeros start at byte 1500, 476 bytes into the second chunk, so a run has to fill up a
    // chunk already begun; most lengths also end inside one, where the tail goes on.
    std::vector<std::uint8_t> file(data.begin(), data.begin() + 1500);
    file.resize(file.size() + zeros);
    file.insert(file.end(), data.begin() + 1500, data.end());
    const std::span<const std::uint8_t> head = std::span<const std::uint8_t>(data).first(1500);
    const std::span<const std::uint8_t> tail = std::span<const std::uint8_t>(data).subspan(1500);

    const std::unique_ptr<FileHash> hash = MakeBlake3Hash();
    ASSERT_NE(hash, nullptr);
    hash->Update(head);
    hash->Zeros(zeros);
    hash->Update(tail);
    EXPECT_EQ(hash->Finish(), InOrder(file));

    Blake3Piece piece(0);
    piece.Update(head);
    piece.Zeros(zeros);
    piece.Update(tail);
    Blake3Merge merge;
    EXPECT_TRUE(merge.Add(piece.Finish()));
    EXPECT_EQ(merge.Finish(), InOrder(file));
  }
}

TEST(Blake3Merge, RefusesAPieceThatDoesNotStartWhereTheLastEnded) {
  const std::vector<std::uint8_t> file = test::RandomBytes(8 * kChunk, 59);
  const struct {
    const char* what;
    std::vector<std::pair<std::size_t, std::size_t>> pieces;  // the last refused, the others taken
  } cases[] = {
      {"not from the start", {{2 * kChunk, 4 * kChunk}}},
      {"a gap", {{0, 2 * kChunk}, {3 * kChunk, 4 * kChunk}}},
      {"after a short chunk", {{0, kChunk + 10}, {2 * kChunk, 3 * kChunk}}},
      {"an overlap", {{0, 3 * kChunk}, {2 * kChunk, 4 * kChunk}}},
  };
  // In the case after a short chunk, the first piece ends at 1034 and so takes up chunks 0 and 1.
  // The next starts at chunk 2, so the indexes follow on, yet bytes 1034 to 2047 are absent and it
  // must be refused.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Blake3Merge merge;
    for (std::size_t i = 0; i < c.pieces.size(); ++i) {
      const bool taken = merge.Add(HashPiece(file, c.pieces[i].first, c.pieces[i].second));
      EXPECT_EQ(taken, i + 1 < c.pieces.size()) << i;
    }
    // Once refused, no piece is taken, not even the one that was due.
    EXPECT_FALSE(merge.Add(HashPiece(file, 0, kChunk)));
    // A refusal leaves no digest at all, rather than the hash of the pieces taken before it.
    EXPECT_TRUE(merge.Finish().Empty());
  }
}

}  // namespace
}  // namespace pelorin
