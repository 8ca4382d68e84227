#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "digest.h"

namespace pelorin {

// A file's BLAKE3 taken in pieces, each on any thread and in any order, and
// merged in the file's order: BLAKE3 is a tree over 1 KiB chunks, so a piece
// that starts on a chunk is a run of whole subtrees of that tree, which the
// merge joins as the in-order hasher would have.

inline constexpr std::uint64_t kBlake3ChunkBytes = 1024;

// The last compression of a subtree, not yet made: whether it is the root
// is known only once the file's end is, and the root is compressed with a
// flag of its own.
struct Blake3Node {
  std::array<std::uint32_t, 8> input_cv{};
  std::array<std::uint8_t, 64> block{};
  std::uint64_t counter = 0;
  std::uint8_t block_len = 0;
  std::uint8_t flags = 0;

  // The chaining value of a subtree that is not the root.
  [[nodiscard]] std::array<std::uint8_t, 32> ChainingValue() const noexcept;
  // The hash of a file whose whole tree this is.
  [[nodiscard]] std::array<std::uint8_t, 32> Root() const noexcept;
};

// What a piece leaves of its bytes: the chaining values of the aligned
// subtrees that cover it, in order, and its last subtree as a node. A file
// of less than 2^64 bytes has fewer than 2^54 chunks, and a run of aligned
// subtrees rises and then falls in size, so no piece has more than twice 54.
struct Blake3PieceValue {
  static constexpr std::size_t kMaxSubtrees = 2 * 54;

  std::uint64_t first_chunk = 0;
  // The chunks it covers, its last perhaps short; none for an empty piece.
  std::uint64_t chunks = 0;
  // Whether its last chunk is short, as only the file's last may be.
  bool short_end = false;
  std::size_t subtrees = 0;
  // Each subtree's chaining value and its size as a power of two in chunks.
  std::array<std::array<std::uint8_t, 32>, kMaxSubtrees> cvs{};
  std::array<std::uint8_t, kMaxSubtrees> levels{};
  Blake3Node last;
  std::uint8_t last_level = 0;
};

// The bytes of one piece, from a chunk's start (`offset`, a multiple of
// 1024) to where the next piece starts or the file ends, given in order.
class Blake3Piece {
 public:
  explicit Blake3Piece(std::uint64_t offset) noexcept;

  void Update(std::span<const std::uint8_t> bytes) noexcept;
  // `count` zero bytes: a hole, hashed as the zeros it reads as.
  void Zeros(std::uint64_t count) noexcept;
  [[nodiscard]] Blake3PieceValue Finish() const noexcept;

 private:
  void HashChunks(std::span<const std::uint8_t* const> chunks) noexcept;
  void Push(const std::array<std::uint8_t, 32>& cv, std::uint8_t level, std::uint64_t start) noexcept;

  std::uint64_t first_chunk_;
  // The chunk the held bytes begin: every chunk before it is hashed.
  std::uint64_t next_chunk_;
  // A chunk not yet whole, or a whole one that would end the piece with no
  // sibling beside it in the piece: its last block must be left a node.
  std::array<std::uint8_t, kBlake3ChunkBytes> held_{};
  std::size_t held_size_ = 0;
  // The hashed chunks as aligned subtrees. Two siblings are joined only
  // once more follows them, so that the last two are there to be the node
  // of their parent, which the root may be.
  std::array<std::array<std::uint8_t, 32>, Blake3PieceValue::kMaxSubtrees> cvs_{};
  std::array<std::uint8_t, Blake3PieceValue::kMaxSubtrees> levels_{};
  std::array<std::uint64_t, Blake3PieceValue::kMaxSubtrees> starts_{};
  std::size_t depth_ = 0;
};

// The pieces of one file joined in the file's order into its hash.
class Blake3Merge {
 public:
  // False, and the merge spent, where the piece does not start where the
  // last ended, or follows a short chunk.
  bool Add(const Blake3PieceValue& piece) noexcept;
  // The file's hash; none where a piece was refused.
  [[nodiscard]] Digest Finish() const noexcept;

 private:
  void Push(const std::array<std::uint8_t, 32>& cv, std::uint64_t start) noexcept;

  // The subtrees before the pending one, merged as the in-order hasher
  // merges them: only while there are more than set bits in their chunks.
  std::array<std::array<std::uint8_t, 32>, 64> stack_{};
  std::size_t depth_ = 0;
  std::uint64_t next_chunk_ = 0;
  // The last subtree so far, which the root may be.
  bool pending_ = false;
  Blake3Node pending_node_;
  std::uint64_t pending_start_ = 0;
  bool short_end_ = false;
  bool refused_ = false;
};

}  // namespace pelorin
