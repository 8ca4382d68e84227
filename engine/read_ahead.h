#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "crc32.h"
#include "file_identity.h"
#include "file_reader.h"
#include "name_path.h"
#include "piece_reader.h"
#include "read_plan.h"
#include "scan_state.h"
#include "unique_fd.h"

namespace pelorin {

// A listed directory as the readers see it: a descriptor of their own, so it
// stays open for them after the walk has moved on, and its path, for
// reporting a failure.
struct PieceDirectory {
  UniqueFd fd;
  std::shared_ptr<const NameNode> path;
};

// Opens a listed file on the walking thread, which alone can make room among
// the descriptors by moving its outer listings into memory.
using OpenWithRoom = std::function<ScanFile(Descriptor dirFd, const char* name)>;

// Reads the files one walking thread lists with a pool of readers, ahead of
// the point the scan's CRC has reached: small files whole, large ones in
// chunks read by several readers at once. Whatever finishes first, the
// pieces are folded into the scan's CRC (with CombineCrc) and count in
// listing order, so the scan gives exactly what reading them one by one
// would: the same CRC, the same count, the same first failure. The count
// grows as pieces are folded, never ahead of a failure that comes earlier in
// the listing.
//
// Bounded: at most kPiecesAhead files and kDirectoriesAhead directories
// wait in the window, and each large file has at most kChunksAhead chunks
// read ahead of its first unfinished one.
//
// With a plan that says so, only readersWhileCached readers work while the
// pieces come from memory, and all of them once reads wait on the device:
// the share of pieces that waited over the last kSamplesPerChoice decides.
// All work until pieces with bytes to copy tell otherwise.
class ReadAhead {
 public:
  static constexpr std::size_t kPiecesAhead = 256;
  static constexpr std::size_t kDirectoriesAhead = 32;
  static constexpr std::size_t kChunksAhead = 16;
  static constexpr unsigned kFilesPerClaim = 8;
  static constexpr unsigned kSamplesPerChoice = 32;

  // Starts up to plan.readers readers; fewer where the system refuses
  // threads (see Running). `fold` folds a block into a CRC register; `root`
  // is the drive's root, whose mount every file must be on.
  ReadAhead(TScanState& state, std::atomic<bool>& stop, const ReadPlan& plan, CrcFunction fold,
            const FileIdentity& root, OpenWithRoom openWithRoom);
  // Waits for the readers to finish their current block and ends them.
  ~ReadAhead();
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  // False when no reader thread could be started.
  [[nodiscard]] bool Running() const noexcept { return !readers_.empty(); }

  // Queues the file `name` of `directory`, the next in listing order.
  // Waits while the window is full; returns at once once the scan has
  // stopped or failed. Walking thread only.
  void Submit(const std::shared_ptr<const PieceDirectory>& directory, std::string_view name);

  // Wakes readers for files queued but not yet taken: the walker is about
  // to list another directory. Walking thread only.
  void Flush() noexcept;

  // Waits until everything queued is folded in, or until the scan has
  // stopped or failed and no reader holds anything. Walking thread only.
  void Drain() noexcept;

  // Nothing queued or being read.
  [[nodiscard]] bool Empty() noexcept;

  // The CRC register of the stream folded so far (preset, not inverted).
  [[nodiscard]] std::uint32_t Register() noexcept;

 private:
  enum class Stage : unsigned char { kQueued, kOpening, kNeedsRoom, kChunks, kDone };

  struct ChunkSlot {
    bool done = false;
    PieceResult result;
  };

  struct Piece {
    std::shared_ptr<const PieceDirectory> directory;
    std::string name;
    bool startsRun = false;  // the first of its directory's files in a row
    Stage stage = Stage::kQueued;
    int error = 0;
    bool stopped = false;
    std::uint32_t crc = 0;  // finished CRC of the bytes folded, in order
    std::uint64_t length = 0;
    std::uint64_t counted = 0;  // of `length`, already in the scan's count
    // A large file while its chunks are read.
    std::shared_ptr<const UniqueFd> file;
    std::uint64_t sizeAtOpen = 0;
    std::uint64_t chunkCount = 0;
    std::uint64_t nextChunk = 0;
    std::uint64_t foldedChunks = 0;
    unsigned chunksReading = 0;
    std::array<ChunkSlot, kChunksAhead> chunks{};
  };

  struct Work {
    std::uint64_t piece = 0;  // sequence number of the first piece
    bool isChunk = false;
    unsigned count = 0;  // files from `piece` on
    std::uint64_t chunk = 0;
    std::shared_ptr<const UniqueFd> file;
    PieceRange range;
  };

  // What opening a file came to, kept until the lock is taken again.
  struct Opened {
    PieceResult result;
    int error = 0;
    bool needsRoom = false;
    bool chunked = false;  // its chunks are folded already
  };

  Piece& At(std::uint64_t sequence) noexcept { return window_[static_cast<std::size_t>(sequence % window_.size())]; }
  void ReaderLoop(std::span<std::uint8_t> buffer) noexcept;
  bool FindWork(Work& work);
  PieceResult Read(Descriptor fd, const PieceRange& range, std::span<std::uint8_t> buffer) noexcept;
  Opened Open(std::uint64_t sequence, std::span<std::uint8_t> buffer, std::unique_lock<std::mutex>& lock) noexcept;
  void FinishChunk(Piece& piece, std::uint64_t chunk, const PieceResult& result) noexcept;
  void FinishWhole(Piece& piece, const PieceResult& result, int error) noexcept;
  void Advance() noexcept;
  void RecordFailure(const Piece& piece) noexcept;
  template <typename Ready>
  void WaitOnReaders(std::unique_lock<std::mutex>& lock, Ready ready) noexcept;
  void ResolveFront(std::unique_lock<std::mutex>& lock) noexcept;
  void WakeWalker() noexcept;
  void WakeReadersForQueued() noexcept;
  void WakeReaders(std::uint64_t wanted) noexcept;
  void Observe(const PieceResult& piece) noexcept;

  TScanState& state_;
  std::atomic<bool>& stop_;
  const std::uint64_t chunkSize_;
  const CrcFunction fold_;
  const FileIdentity root_;
  const OpenWithRoom openWithRoom_;
  const std::size_t readSize_;  // each reader's buffer, at least a block
  const unsigned allReaders_;
  const unsigned readersWhileCached_;
  const bool adapting_;  // the number of readers at work follows the device
  // Readers ask where each piece lies, until the file system turns out
  // unable to tell: asking again would cost a system call a file for nothing.
  std::atomic<bool> asking_;

  std::mutex mutex_;
  std::condition_variable workAvailable_;
  std::condition_variable walkerWake_;
  std::vector<Piece> window_;
  std::uint64_t head_ = 0;        // the next piece to fold
  std::uint64_t nextQueued_ = 0;  // the next piece to open
  std::uint64_t tail_ = 0;        // one past the last piece queued
  std::size_t runs_ = 0;          // directories in the window, counted per run of files
  std::size_t chunkedPieces_ = 0;
  std::uint32_t stream_ = 0;  // finished CRC of everything folded
  unsigned idle_ = 0;
  unsigned busy_ = 0;
  unsigned width_;        // readers allowed to work at once
  unsigned samples_ = 0;  // pieces read since the width was last chosen
  unsigned waited_ = 0;   // of them, those not found in memory
  bool walkerWaiting_ = false;
  bool walkerNeeded_ = false;  // the front piece found no descriptor free
  bool paused_ = false;        // the walker opens that piece itself
  bool halted_ = false;        // stopped or failed: nothing more is folded
  bool quit_ = false;
  std::unique_ptr<std::uint8_t[]> buffers_;  // readSize_ bytes per reader
  std::vector<std::thread> readers_;
};

}  // namespace pelorin
