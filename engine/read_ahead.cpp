#include "read_ahead.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <new>
#include <system_error>

namespace pelorin {

namespace {

constexpr std::uint32_t kPreset = 0xFFFFFFFFu;
constexpr std::chrono::milliseconds kStopPoll{10};

// Readers of one file at several places confuse the kernel's sequential
// read-ahead: each chunk asks for itself.
void AdviseChunk(Descriptor fd, const PieceRange& range) noexcept {
  const std::uint64_t length = range.limit != kToEndOfFile       ? range.limit
                               : range.sizeAtOpen > range.offset ? range.sizeAtOpen - range.offset
                                                                 : 0;
  if (length > 0) AdviseWillNeed(fd, range.offset, length);
}

}  // namespace

ReadAhead::ReadAhead(TScanState& state, std::atomic<bool>& stop, const ReadPlan& plan, CrcFunction fold,
                     const FileIdentity& root, OpenWithRoom openWithRoom)
    : state_(state),
      stop_(stop),
      chunkSize_((plan.chunkSize + kReadBlockSize - 1) / kReadBlockSize * kReadBlockSize),
      fold_(fold),
      root_(root),
      openWithRoom_(std::move(openWithRoom)),
      readSize_(std::max<std::size_t>(plan.readSize, kReadBlockSize)),
      allReaders_(std::max(plan.readers, 1u)),
      readersWhileCached_(plan.readersWhileCached == 0 ? allReaders_ : std::min(plan.readersWhileCached, allReaders_)),
      adapting_(readersWhileCached_ < allReaders_),
      asking_(adapting_),
      window_(kPiecesAhead),
      stream_(state.crc ^ kPreset),
      width_(allReaders_) {
  buffers_ = std::make_unique_for_overwrite<std::uint8_t[]>(readSize_ * allReaders_);
  readers_.reserve(allReaders_);
  for (unsigned i = 0; i < allReaders_; ++i) {
    try {
      readers_.emplace_back([this, buffer = std::span(&buffers_[readSize_ * i], readSize_)] { ReaderLoop(buffer); });
    } catch (const std::system_error&) {
      break;  // as many readers as the system allows
    }
  }
}

ReadAhead::~ReadAhead() {
  {
    const std::lock_guard lock(mutex_);
    quit_ = true;
  }
  workAvailable_.notify_all();
  for (std::thread& reader : readers_) reader.join();
}

void ReadAhead::Submit(const std::shared_ptr<const PieceDirectory>& directory, std::string_view name) {
  std::unique_lock lock(mutex_);
  bool newRun = false;
  WaitOnReaders(lock, [&] {
    newRun = head_ == tail_ || At(tail_ - 1).directory != directory;
    return tail_ - head_ < window_.size() && (!newRun || runs_ < kDirectoriesAhead);
  });
  if (halted_ || stop_.load(std::memory_order_relaxed)) return;
  Piece& piece = At(tail_);
  piece = Piece{};
  piece.name.assign(name);
  piece.directory = directory;
  piece.startsRun = newRun;
  runs_ += newRun ? 1 : 0;
  ++tail_;
  if (tail_ - nextQueued_ >= kFilesPerClaim) WakeReaders(1);
}

void ReadAhead::Flush() noexcept {
  const std::lock_guard lock(mutex_);
  WakeReadersForQueued();
}

// As many idle readers as there are claims of queued files to take: waking
// more only has them find nothing and sleep again.
void ReadAhead::WakeReadersForQueued() noexcept {
  WakeReaders((tail_ - nextQueued_ + kFilesPerClaim - 1) / kFilesPerClaim);
}

// Up to `wanted` idle readers, as far as the width lets them work.
void ReadAhead::WakeReaders(std::uint64_t wanted) noexcept {
  const unsigned room = width_ > busy_ ? width_ - busy_ : 0;
  const std::uint64_t count = std::min<std::uint64_t>({wanted, idle_, room});
  for (std::uint64_t i = 0; i < count; ++i) workAvailable_.notify_one();
}

// Chooses the width from where the last pieces were found. Reading from
// memory is copying: beyond one reader a core, readers only take turns.
// Reads that wait on the device want as many requests in flight as there
// are readers. A file system that cannot tell counts as waiting.
void ReadAhead::Observe(const PieceResult& piece) noexcept {
  const Residence residence = piece.residence;
  if (!adapting_ || residence == Residence::kUnasked || !asking_.load(std::memory_order_relaxed)) return;
  // Fewer readers pay only where copying bytes is the work: a file of less
  // than a block found in memory costs its system calls, which more readers
  // do share out.
  if (residence == Residence::kInMemory && piece.length < kReadBlockSize) return;
  if (residence == Residence::kUnknown) {
    // Cannot tell: waiting it counts as, with all readers, from now on.
    asking_.store(false, std::memory_order_relaxed);
    const bool wider = allReaders_ > width_;
    width_ = allReaders_;
    if (wider) WakeReaders(width_);
    return;
  }
  ++samples_;
  if (residence != Residence::kInMemory) ++waited_;
  if (samples_ < kSamplesPerChoice) return;
  // A few waits in a row of reads from memory already leave a core idle.
  const bool waiting = waited_ * 8 >= samples_;
  samples_ = 0;
  waited_ = 0;
  const unsigned width = waiting ? allReaders_ : readersWhileCached_;
  const bool wider = width > width_;
  width_ = width;
  if (wider) WakeReaders(width);
}

void ReadAhead::Drain() noexcept {
  std::unique_lock lock(mutex_);
  WaitOnReaders(lock, [&] { return head_ == tail_; });
  // Stopped or failed: the readers end within their current block.
  while (busy_ > 0) {
    walkerWaiting_ = true;
    walkerWake_.wait(lock);
    walkerWaiting_ = false;
  }
}

bool ReadAhead::Empty() noexcept {
  const std::lock_guard lock(mutex_);
  return head_ == tail_ && busy_ == 0;
}

std::uint32_t ReadAhead::Register() noexcept {
  const std::lock_guard lock(mutex_);
  return stream_ ^ kPreset;
}

// Waits, on the walking thread, until `ready` holds or nothing more will be
// folded; opens the front file itself where a reader found no descriptor.
template <typename Ready>
void ReadAhead::WaitOnReaders(std::unique_lock<std::mutex>& lock, Ready ready) noexcept {
  while (!ready() && !halted_) {
    WakeReadersForQueued();
    if (walkerNeeded_) {
      ResolveFront(lock);
      continue;
    }
    if (stop_.load(std::memory_order_relaxed) && busy_ == 0) return;
    // A stop request comes as a flag, with no wake-up of its own.
    walkerWaiting_ = true;
    walkerWake_.wait_for(lock, kStopPoll);
    walkerWaiting_ = false;
  }
}

// Out of descriptors is no reason to fail a file. With every reader idle,
// the walker opens it, making room by moving outer listings into memory,
// and reads it itself.
void ReadAhead::ResolveFront(std::unique_lock<std::mutex>& lock) noexcept {
  paused_ = true;
  while (busy_ > 0) {
    walkerWaiting_ = true;
    walkerWake_.wait(lock);
    walkerWaiting_ = false;
  }
  walkerNeeded_ = false;
  Piece& piece = At(head_);
  piece.stage = Stage::kOpening;
  const std::shared_ptr<const PieceDirectory> directory = piece.directory;
  const char* name = piece.name.c_str();
  lock.unlock();

  PieceResult result;
  int error = 0;
  try {
    const ScanFile file = openWithRoom_(directory->fd.Get(), name);
    if (!file.fd) {
      error = errno;
    } else if (file.identity.SameMount(root_)) {
      result = ReadPiece(file.fd.Get(), {0, kToEndOfFile, file.identity.size}, kPreset, fold_, state_.readBuffer, stop_,
                         nullptr);
    }  // else on another mount: nothing of it is read
  } catch (const std::bad_alloc&) {
    error = ENOMEM;
  }

  lock.lock();
  FinishWhole(piece, result, error);
  paused_ = false;
  Advance();
  workAvailable_.notify_all();
}

void ReadAhead::WakeWalker() noexcept {
  if (walkerWaiting_) walkerWake_.notify_one();
}

// Chunks of files already open come first: they bring the fold forward.
// Files are taken a few at a time, so that readers meet on the lock and
// wake each other less often than once a file.
bool ReadAhead::FindWork(Work& work) {
  if (paused_ || halted_ || busy_ >= width_ || stop_.load(std::memory_order_relaxed)) return false;
  if (chunkedPieces_ > 0) {
    for (std::uint64_t sequence = head_; sequence < nextQueued_; ++sequence) {
      Piece& piece = At(sequence);
      if (piece.stage != Stage::kChunks || piece.nextChunk >= piece.chunkCount ||
          piece.nextChunk >= piece.foldedChunks + kChunksAhead)
        continue;
      work.piece = sequence;
      work.isChunk = true;
      work.chunk = piece.nextChunk++;
      work.file = piece.file;
      const bool last = work.chunk + 1 == piece.chunkCount;
      work.range = {work.chunk * chunkSize_, last ? kToEndOfFile : chunkSize_, piece.sizeAtOpen};
      ++piece.chunksReading;
      return true;
    }
  }
  const std::uint64_t waiting = tail_ - nextQueued_;
  if (waiting == 0) return false;
  work.piece = nextQueued_;
  work.isChunk = false;
  work.count = static_cast<unsigned>(std::min<std::uint64_t>(waiting, kFilesPerClaim));
  for (unsigned i = 0; i < work.count; ++i) At(nextQueued_++).stage = Stage::kOpening;
  return true;
}

void ReadAhead::ReaderLoop(std::span<std::uint8_t> buffer) noexcept {
  std::array<Opened, kFilesPerClaim> opened{};
  std::unique_lock lock(mutex_);
  for (;;) {
    Work work;
    while (!quit_ && !FindWork(work)) {
      ++idle_;
      workAvailable_.wait(lock);
      --idle_;
    }
    if (quit_) return;
    ++busy_;
    if (work.isChunk) {
      lock.unlock();
      AdviseChunk(work.file->Get(), work.range);
      const PieceResult result = Read(work.file->Get(), work.range, buffer);
      work.file.reset();
      lock.lock();
      FinishChunk(At(work.piece), work.chunk, result);
      Observe(result);
      // The chunk window of its file moved on: one more chunk may be taken.
      if (chunkedPieces_ > 0) WakeReaders(1);
    } else {
      // The pieces claimed stay as they are until they are finished here:
      // their directory and name are read without the lock.
      lock.unlock();
      for (unsigned i = 0; i < work.count; ++i) opened[i] = Open(work.piece + i, buffer, lock);
      lock.lock();
      for (unsigned i = 0; i < work.count; ++i) {
        Piece& piece = At(work.piece + i);
        Observe(opened[i].result);
        if (opened[i].needsRoom) {
          piece.stage = Stage::kNeedsRoom;
        } else if (!opened[i].chunked) {
          FinishWhole(piece, opened[i].result, opened[i].error);
        }
      }
    }
    --busy_;
    Advance();  // wakes the walker, also for the busy count it may wait on
  }
}

// A reader's read of one piece, asking where it lies while that can be told.
PieceResult ReadAhead::Read(Descriptor fd, const PieceRange& range, std::span<std::uint8_t> buffer) noexcept {
  return ReadPiece(fd, range, kPreset, fold_, buffer, stop_, nullptr, asking_.load(std::memory_order_relaxed));
}

// Opens a claimed file and reads it whole, or, when it is large, reads its
// first chunk and offers the others to the other readers. Called and
// returns without the lock.
ReadAhead::Opened ReadAhead::Open(std::uint64_t sequence, std::span<std::uint8_t> buffer,
                                  std::unique_lock<std::mutex>& lock) noexcept {
  Opened outcome;
  const Piece& claimed = At(sequence);
  ScanFile file = OpenFileForScan(claimed.directory->fd.Get(), claimed.name.c_str());
  if (!file.fd) {
    outcome.error = errno;
    outcome.needsRoom = outcome.error == EMFILE || outcome.error == ENFILE;
    return outcome;
  }
  if (!file.identity.SameMount(root_)) {  // bind-mounted from elsewhere
    return outcome;
  }
  const std::uint64_t size = file.identity.size;
  if (size <= chunkSize_) {
    outcome.result = Read(file.fd.Get(), {0, kToEndOfFile, size}, buffer);
    return outcome;
  }

  std::shared_ptr<const UniqueFd> shared;
  try {
    shared = std::make_shared<const UniqueFd>(std::move(file.fd));
  } catch (const std::bad_alloc&) {
    outcome.error = ENOMEM;
    return outcome;
  }
  outcome.chunked = true;
  lock.lock();
  Piece& piece = At(sequence);
  piece.file = shared;
  piece.sizeAtOpen = size;
  piece.chunkCount = (size + chunkSize_ - 1) / chunkSize_;
  piece.nextChunk = 1;
  piece.chunksReading = 1;
  piece.stage = Stage::kChunks;
  ++chunkedPieces_;
  WakeReaders(piece.chunkCount - 1);
  lock.unlock();
  const PieceRange first{0, chunkSize_, size};
  AdviseChunk(shared->Get(), first);
  const PieceResult result = Read(shared->Get(), first, buffer);
  shared.reset();
  lock.lock();
  FinishChunk(At(sequence), 0, result);
  outcome.result.residence = result.residence;
  outcome.result.length = result.length;
  lock.unlock();
  return outcome;
}

void ReadAhead::FinishWhole(Piece& piece, const PieceResult& result, int error) noexcept {
  piece.crc = result.length == 0 ? 0 : result.crc ^ kPreset;  // nothing read: nothing to fold
  piece.length = result.length;
  piece.error = error != 0 ? error : result.error;
  piece.stopped = result.stopped;
  piece.stage = Stage::kDone;
}

// Folds a file's finished chunks in order. A chunk that ends short of its
// size is the end of the file (it shrank while read): what later chunks
// read is dropped, as a single reader would never have seen it.
void ReadAhead::FinishChunk(Piece& piece, std::uint64_t chunk, const PieceResult& result) noexcept {
  --piece.chunksReading;
  if (chunk < piece.chunkCount) {
    ChunkSlot& slot = piece.chunks[chunk % kChunksAhead];
    slot.done = true;
    slot.result = result;
  }
  while (piece.foldedChunks < piece.chunkCount) {
    ChunkSlot& slot = piece.chunks[piece.foldedChunks % kChunksAhead];
    if (!slot.done) break;
    slot.done = false;
    const PieceResult& folded = slot.result;
    piece.crc = CombineCrc(piece.crc, folded.crc ^ kPreset, folded.length);
    piece.length += folded.length;
    const bool last = ++piece.foldedChunks == piece.chunkCount;
    if (folded.error != 0 || folded.stopped || (!last && folded.length < chunkSize_)) {
      piece.error = folded.error;
      piece.stopped = folded.stopped;
      piece.chunkCount = piece.foldedChunks;
    }
  }
  if (piece.foldedChunks == piece.chunkCount && piece.chunksReading == 0) {
    piece.stage = Stage::kDone;
    piece.file.reset();
    --chunkedPieces_;
  }
}

// Folds the pieces at the front of the window, in listing order, as far as
// they are finished. The front piece's bytes count as soon as they are in
// order, so a large file's progress shows while it is read.
void ReadAhead::Advance() noexcept {
  while (head_ < tail_ && !halted_) {
    // Stopped: nothing read after the request counts.
    if (stop_.load(std::memory_order_relaxed)) {
      halted_ = true;
      break;
    }
    Piece& piece = At(head_);
    if (piece.length > piece.counted) {
      state_.byteCount.fetch_add(static_cast<std::int64_t>(piece.length - piece.counted), std::memory_order_relaxed);
      piece.counted = piece.length;
    }
    if (piece.stage == Stage::kNeedsRoom) {
      walkerNeeded_ = true;
      break;
    }
    if (piece.stage != Stage::kDone) break;
    if (piece.stopped) {
      halted_ = true;
      break;
    }
    stream_ = CombineCrc(stream_, piece.crc, piece.length);
    if (piece.error != 0) {
      RecordFailure(piece);
      halted_ = true;
      stop_.store(true, std::memory_order_relaxed);
      break;
    }
    if (head_ + 1 == tail_ || At(head_ + 1).startsRun) --runs_;
    piece.directory.reset();
    ++head_;
  }
  WakeWalker();
}

void ReadAhead::RecordFailure(const Piece& piece) noexcept {
  if (state_.readError) return;
  state_.readError = true;
  state_.errorCode = piece.error;
  try {
    state_.errorPath = PathOf(piece.directory->path.get(), piece.name);
  } catch (const std::bad_alloc&) {
    state_.errorPath.clear();
  }
}

}  // namespace pelorin
