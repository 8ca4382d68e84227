#include "blake3_pieces.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "blake3_internals.h"
#include "digest.h"

namespace pelorin {

namespace {

constexpr std::size_t kChunk = kBlake3ChunkBytes;
constexpr std::size_t kBlock = BLAKE3_BLOCK_LEN;
// Chunks hashed side by side at a time: a piece of the plans' smallest
// chunk, 128 KiB, at once, so that its parents are folded side by side too.
constexpr std::size_t kBatch = 128;

using Cv = std::array<std::uint8_t, 32>;

std::array<std::uint32_t, 8> Key() noexcept {
  std::array<std::uint32_t, 8> key{};
  std::copy_n(IV, key.size(), key.begin());
  return key;
}

Blake3Node ParentNode(const Cv& left, const Cv& right) noexcept {
  Blake3Node node;
  node.input_cv = Key();
  std::copy(left.begin(), left.end(), node.block.begin());
  std::copy(right.begin(), right.end(), node.block.begin() + 32);
  node.block_len = static_cast<std::uint8_t>(kBlock);
  node.flags = PARENT;
  return node;
}

// A chunk of `bytes` (up to 1024, none only for the empty file) as the
// node of its last block.
Blake3Node ChunkNode(std::span<const std::uint8_t> bytes, std::uint64_t counter) noexcept {
  Blake3Node node;
  node.input_cv = Key();
  node.counter = counter;
  const std::size_t blocks = std::max<std::size_t>(1, (bytes.size() + kBlock - 1) / kBlock);
  std::uint8_t start = CHUNK_START;
  for (std::size_t b = 0; b + 1 < blocks; ++b) {
    blake3_compress_in_place(node.input_cv.data(), bytes.subspan(b * kBlock, kBlock).data(),
                             static_cast<std::uint8_t>(kBlock), counter, start);
    start = 0;
  }
  const std::span<const std::uint8_t> tail = bytes.subspan((blocks - 1) * kBlock);
  std::copy(tail.begin(), tail.end(), node.block.begin());
  node.block_len = static_cast<std::uint8_t>(tail.size());
  node.flags = static_cast<std::uint8_t>(start | CHUNK_END);
  return node;
}

Cv FromWords(const std::array<std::uint32_t, 8>& words) noexcept {
  Cv cv{};
  for (std::size_t i = 0; i < words.size(); ++i)
    for (std::size_t b = 0; b < 4; ++b) cv[4 * i + b] = static_cast<std::uint8_t>(words[i] >> (8 * b));
  return cv;
}

// The largest aligned subtree at chunk `start` of no more than `count`
// chunks, as a power of two.
std::uint8_t LevelAt(std::uint64_t start, std::uint64_t count) noexcept {
  const auto fit = static_cast<int>(std::bit_width(count)) - 1;
  const int aligned = start == 0 ? 63 : std::countr_zero(start);
  return static_cast<std::uint8_t>(std::min(fit, aligned));
}

}  // namespace

std::array<std::uint8_t, 32> Blake3Node::ChainingValue() const noexcept {
  std::array<std::uint32_t, 8> cv = input_cv;
  blake3_compress_in_place(cv.data(), block.data(), block_len, counter, flags);
  return FromWords(cv);
}

std::array<std::uint8_t, 32> Blake3Node::Root() const noexcept {
  std::array<std::uint8_t, 64> out{};
  blake3_compress_xof(input_cv.data(), block.data(), block_len, counter, static_cast<std::uint8_t>(flags | ROOT),
                      out.data());
  Cv root{};
  std::copy_n(out.begin(), root.size(), root.begin());
  return root;
}

Blake3Piece::Blake3Piece(std::uint64_t offset) noexcept : first_chunk_(offset / kChunk), next_chunk_(offset / kChunk) {}

void Blake3Piece::Update(std::span<const std::uint8_t> bytes) noexcept {
  std::array<const std::uint8_t*, kBatch> inputs{};
  std::size_t count = 0;
  if (held_size_ > 0) {
    const std::size_t take = std::min(kChunk - held_size_, bytes.size());
    std::copy_n(bytes.begin(), take, held_.begin() + static_cast<std::ptrdiff_t>(held_size_));
    held_size_ += take;
    bytes = bytes.subspan(take);
    if (held_size_ < kChunk || bytes.empty()) return;
    inputs[count++] = held_.data();
  }
  // The last whole chunk is held where it ends these bytes and would stand
  // alone at the piece's end: a left child, or the piece's first chunk.
  std::size_t whole = bytes.size() / kChunk;
  if (bytes.size() % kChunk == 0 && whole > 0) {
    const std::uint64_t last = next_chunk_ + count + whole - 1;
    if (last % 2 == 0 || last == first_chunk_) --whole;
  }
  std::size_t at = 0;
  for (std::size_t i = 0; i < whole; ++i) {
    inputs[count++] = bytes.subspan(at, kChunk).data();
    at += kChunk;
    if (count == kBatch) {
      HashChunks({inputs.data(), count});
      count = 0;
    }
  }
  if (count > 0) HashChunks({inputs.data(), count});
  const std::span<const std::uint8_t> rest = bytes.subspan(at);
  std::copy(rest.begin(), rest.end(), held_.begin());
  held_size_ = rest.size();
}

void Blake3Piece::Zeros(std::uint64_t count) noexcept {
  static constexpr std::array<std::uint8_t, 16 * kChunk> kZeros{};
  while (count > 0) {
    const std::size_t step = static_cast<std::size_t>(std::min<std::uint64_t>(count, kZeros.size()));
    Update({kZeros.data(), step});
    count -= step;
  }
}

void Blake3Piece::HashChunks(std::span<const std::uint8_t* const> chunks) noexcept {
  // Each chunk's chaining value, side by side; then each aligned subtree of
  // them folded a level at a time, side by side too, down to the two
  // children of its root.
  std::array<std::uint8_t, kBatch * 32> cvs{};
  std::array<std::uint8_t, kBatch / 2 * 32> parents{};
  std::array<const std::uint8_t*, kBatch / 2> pairs{};
  const std::array<std::uint32_t, 8> key = Key();
  blake3_hash_many(chunks.data(), chunks.size(), kChunk / kBlock, key.data(), next_chunk_, true, 0, CHUNK_START,
                   CHUNK_END, cvs.data());
  std::size_t i = 0;
  while (i < chunks.size()) {
    const std::uint8_t level = LevelAt(next_chunk_, chunks.size() - i);
    std::uint8_t* layer = cvs.data() + 32 * i;
    std::size_t width = std::size_t{1} << level;
    while (width > 2) {
      width /= 2;
      for (std::size_t p = 0; p < width; ++p) pairs[p] = layer + 64 * p;
      blake3_hash_many(pairs.data(), width, 1, key.data(), 0, false, PARENT, 0, 0, parents.data());
      std::copy_n(parents.begin(), 32 * width, layer);
    }
    Cv cv{};
    std::copy_n(layer, cv.size(), cv.begin());
    if (level == 0) {
      Push(cv, 0, next_chunk_);
    } else {
      const std::uint64_t half = std::uint64_t{1} << (level - 1);
      Push(cv, static_cast<std::uint8_t>(level - 1), next_chunk_);
      std::copy_n(layer + 32, cv.size(), cv.begin());
      Push(cv, static_cast<std::uint8_t>(level - 1), next_chunk_ + half);
    }
    i += std::size_t{1} << level;
    next_chunk_ += std::uint64_t{1} << level;
  }
}

namespace {

// Whether the subtree at `start` of `level` is the right sibling of the one
// at `left_start` of the same level.
bool Siblings(std::uint8_t left_level, std::uint64_t left_start, std::uint8_t level) noexcept {
  return left_level == level && left_start % (std::uint64_t{2} << level) == 0;
}

}  // namespace

void Blake3Piece::Push(const std::array<std::uint8_t, 32>& cv, std::uint8_t level, std::uint64_t start) noexcept {
  // Siblings at the top are joined now that more follows them.
  while (depth_ >= 2 && Siblings(levels_[depth_ - 2], starts_[depth_ - 2], levels_[depth_ - 1])) {
    cvs_[depth_ - 2] = ParentNode(cvs_[depth_ - 2], cvs_[depth_ - 1]).ChainingValue();
    ++levels_[depth_ - 2];
    --depth_;
  }
  cvs_[depth_] = cv;
  levels_[depth_] = level;
  starts_[depth_] = start;
  ++depth_;
}

Blake3PieceValue Blake3Piece::Finish() const noexcept {
  Blake3PieceValue value;
  value.first_chunk = first_chunk_;
  if (held_size_ == 0 && depth_ == 0) return value;
  value.chunks = next_chunk_ + (held_size_ > 0 ? 1 : 0) - first_chunk_;
  value.short_end = held_size_ > 0 && held_size_ < kChunk;
  auto cvs = cvs_;
  auto levels = levels_;
  auto starts = starts_;
  std::size_t depth = depth_;
  Blake3Node node;
  std::uint8_t level = 0;
  if (held_size_ > 0) {
    // The held chunk is the last: every sibling pair before it is joined.
    node = ChunkNode({held_.data(), held_size_}, next_chunk_);
    while (depth >= 2 && Siblings(levels[depth - 2], starts[depth - 2], levels[depth - 1])) {
      cvs[depth - 2] = ParentNode(cvs[depth - 2], cvs[depth - 1]).ChainingValue();
      ++levels[depth - 2];
      --depth;
    }
  } else {
    // The last two are siblings, left unjoined for this.
    depth -= 2;
    node = ParentNode(cvs[depth], cvs[depth + 1]);
    level = static_cast<std::uint8_t>(levels[depth] + 1);
  }
  // Each subtree before the node whose sibling it has come to be.
  while (depth > 0 && Siblings(levels[depth - 1], starts[depth - 1], level)) {
    --depth;
    node = ParentNode(cvs[depth], node.ChainingValue());
    ++level;
  }
  value.subtrees = depth;
  std::copy_n(cvs.begin(), depth, value.cvs.begin());
  std::copy_n(levels.begin(), depth, value.levels.begin());
  value.last = node;
  value.last_level = level;
  return value;
}

bool Blake3Merge::Add(const Blake3PieceValue& piece) noexcept {
  if (refused_ || piece.first_chunk != next_chunk_ || (short_end_ && piece.chunks > 0)) {
    refused_ = true;
    return false;
  }
  if (piece.chunks == 0) return true;
  if (pending_) Push(pending_node_.ChainingValue(), pending_start_);
  std::uint64_t start = piece.first_chunk;
  for (std::size_t i = 0; i < piece.subtrees; ++i) {
    Push(piece.cvs[i], start);
    start += std::uint64_t{1} << piece.levels[i];
  }
  pending_ = true;
  pending_node_ = piece.last;
  pending_start_ = start;
  next_chunk_ = piece.first_chunk + piece.chunks;
  short_end_ = piece.short_end;
  return true;
}

void Blake3Merge::Push(const std::array<std::uint8_t, 32>& cv, std::uint64_t start) noexcept {
  // The subtrees before `start` joined as its set bits say: each carry of
  // the count joins two siblings.
  while (depth_ > static_cast<std::size_t>(std::popcount(start))) {
    --depth_;
    stack_[depth_ - 1] = ParentNode(stack_[depth_ - 1], stack_[depth_]).ChainingValue();
  }
  stack_[depth_++] = cv;
}

Digest Blake3Merge::Finish() const noexcept {
  if (refused_) return {};
  Blake3Node node = pending_ ? pending_node_ : ChunkNode({}, 0);
  std::array<Cv, 64> stack = stack_;
  std::size_t depth = depth_;
  while (depth > static_cast<std::size_t>(std::popcount(pending_start_))) {
    --depth;
    stack[depth - 1] = ParentNode(stack[depth - 1], stack[depth]).ChainingValue();
  }
  while (depth > 0) {
    --depth;
    node = ParentNode(stack[depth], node.ChainingValue());
  }
  Digest digest;
  digest.algorithm = HashAlgorithm::kBlake3;
  const Cv root = node.Root();
  std::copy(root.begin(), root.end(), digest.bytes.begin());
  return digest;
}

}  // namespace pelorin
