// The ordered read core: its readers started, each one's loop, chunks read
// and folded in listing order, and the outcome decided. The opening of what
// a reader claimed is in ordered_reads_opening.cpp.
#include "ordered_reads.h"

#include <algorithm>
#include <new>
#include <optional>

#include "blake3_pieces.h"
#include "detached_thread.h"
#include "file_hash.h"

namespace pelorin {

namespace {

struct AlignedDelete {
  void operator()(std::uint8_t* buffer) const noexcept {
    ::operator delete[](buffer, std::align_val_t{kDirectReadAlignment});
  }
};

// A chunk's bytes handed to its piece of the file's BLAKE3, as the range
// reader hands a hash its bytes; the piece's value is the reader's to take.
class PieceFeed final : public FileHash {
 public:
  explicit PieceFeed(Blake3Piece& piece) noexcept : piece_(&piece) {}
  void Update(std::span<const std::uint8_t> bytes) noexcept override { piece_->Update(bytes); }
  void Zeros(std::uint64_t count) noexcept override { piece_->Zeros(count); }
  Digest Finish() noexcept override { return {}; }
  void Reset() noexcept override {}

 private:
  Blake3Piece* piece_;
};

}  // namespace

OrderedReads::OrderedReads(const ReadPlan& plan, CrcFunction fold, const FileIdentity& root, std::size_t fileSlots,
                           std::uint32_t crc, std::atomic<std::int64_t>& count)
    : chunkSize_((plan.chunkSize + kReadBlockSize - 1) / kReadBlockSize * kReadBlockSize),
      byDiskPlace_(plan.order == ClaimOrder::kDiskPlace),
      fold_(fold),
      root_(root),
      // One reader reads on in order, which the kernel's own read-ahead follows.
      adviseChunks_(plan.adviseChunks && plan.readers > 1),
      policy_(root, nullptr),
      readSize_(std::max<std::size_t>(plan.readSize, kReadBlockSize)),
      pastCache_(plan.pastCache),
      readSmallAhead_(plan.pastCache && plan.readSmallFilesAhead),
      readers_(std::max(plan.readers, 1u)),
      decidedToken_(decided_.get_token()),
      window_(FilesAhead(plan), byDiskPlace_ ? kDirectoriesAheadOnDisk : kDirectoriesAhead, policy_, crc ^ kCrcPreset),
      listed_(window_.Places()),
      fileSlots_(std::max<std::size_t>(fileSlots, 1)),
      width_(readers_, plan.readersWhileCached),
      disk_(byDiskPlace_ ? window_.Size() : 0, byDiskPlace_),
      count_(count) {}

std::size_t OrderedReads::WindowBytes(const ReadPlan& plan) noexcept {
  const std::size_t each = sizeof(ListedFile) + sizeof(ReadWindow::File) +
                           (plan.order == ClaimOrder::kDiskPlace ? sizeof(DiskSweep::Located) : 0);
  return FilesAhead(plan) * each;
}

std::size_t OrderedReads::FilesAhead(const ReadPlan& plan) noexcept {
  return plan.order == ClaimOrder::kDiskPlace ? kFilesAheadOnDisk : kFilesAhead;
}

OrderedReads::~OrderedReads() = default;

unsigned OrderedReads::StartReaders(const std::shared_ptr<OrderedReads>& self) noexcept {
  self->self_ = self;
  const std::lock_guard lock(self->mutex_);
  ++self->started_;
  if (self->StartReader()) return 1;
  self->started_ = 0;
  self->startable_ = false;
  return 0;
}

// Starts one reader with a buffer of its own. Each holds the window and
// its buffer itself: it may outlive the scan that started it.
bool OrderedReads::StartReader() noexcept {
  const std::shared_ptr<OrderedReads> self = self_.lock();
  if (!self) return false;
  // Aligned for reads past the system's cache.
  std::unique_ptr<std::uint8_t[], AlignedDelete> buffer(
      static_cast<std::uint8_t*>(::operator new[](readSize_, std::align_val_t{kDirectReadAlignment}, std::nothrow)));
  if (!buffer) return false;
  // Set up once: the setting up may cost more than a small file's hashing.
  // None to be had fails each file this reader reads whole, as it comes.
  std::unique_ptr<FileHash> hash = MakeFileHash(hash_);
  return StartDetached([self, buffer = std::move(buffer), hash = std::move(hash)] {
    self->ReaderLoop(std::span(buffer.get(), self->readSize_), hash.get());
  });
}

void OrderedReads::StartWanted(std::unique_lock<std::mutex>& lock) noexcept {
  const unsigned wanted = toStart_;
  toStart_ = 0;
  started_ += wanted;
  lock.unlock();
  unsigned failed = 0;
  for (unsigned i = 0; i < wanted && failed == 0; ++i) failed = StartReader() ? 0 : wanted - i;
  if (failed == 0) return;
  // As many readers as the system allows: no more are tried.
  lock.lock();
  started_ -= failed;
  startable_ = false;
  lock.unlock();
}

// --- The readers' side: work claimed under the lock, its I/O done without
// it on a copy of what it needs, and what it found settled under the lock.

void OrderedReads::ReaderLoop(std::span<std::uint8_t> buffer, FileHash* hash) noexcept {
  std::unique_lock lock(mutex_);
  Work work;
  std::array<Work, kFilesPerClaim> claimed;
  for (;;) {
    if (!Claim(work)) {
      if (window_.Decided()) return;
      ++idle_;
      if (!disk_.WaitsForWalk()) {
        workAvailable_.wait(lock);
      } else if (workAvailable_.wait_for(lock, kWalkPause) == std::cv_status::timeout) {
        disk_.WalkPaused();  // the walk is slow to list more, or held up: read what there is
      }
      --idle_;
      continue;
    }
    ++busy_;
    switch (work.task) {
      case Task::kLocate:
        Locate(work, buffer, hash, lock);
        break;
      case Task::kOpen:
        claimed[0] = work;
        Open(std::span(claimed).first(1 + ClaimMore(std::span(claimed).subspan(1))), buffer, hash, lock);
        break;
      case Task::kChunk:
        ReadChunk(work, buffer, lock);
        break;
    }
    --busy_;
    Advance();
  }
}

// Reads one chunk of an open file and folds it into its file. The reader
// that finishes the file closes it, without the lock.
void OrderedReads::ReadChunk(const Work& work, std::span<std::uint8_t> buffer,
                             std::unique_lock<std::mutex>& lock) noexcept {
  StartWanted(lock);
  const ChunkMap::Chunk& where = work.where;
  if (adviseChunks_) {
    // Readers of one file at several places confuse the kernel's
    // sequential read-ahead: each chunk asks for itself.
    const std::uint64_t length = !where.last ? where.length : work.size > where.offset ? work.size - where.offset : 0;
    if (length > 0) AdviseWillNeed(work.fd, where.offset, length);
  }
  // Its piece of the file's BLAKE3 starts where the chunk does, its zeros first.
  std::optional<Blake3Piece> piece;
  std::optional<PieceFeed> feed;
  if (InPieces()) feed.emplace(piece.emplace(where.offset - where.zerosBefore));
  const RangeResult result = Read(work.fd, where, work.size, buffer, feed ? &*feed : nullptr);
  std::optional<Blake3PieceValue> value;
  if (piece) value = piece->Finish();
  lock.lock();
  Observe(result);
  ReadWindow::File& file = window_.At(work.file);
  --file.reading;
  if (!window_.FoldChunk(work.file, work.chunk, result, value ? &*value : nullptr)) {
    // Its chunk window moved on: one more chunk may be taken.
    if (file.nextChunk < file.chunks) WakeReaders(1);
    return;
  }
  if (const ReadWindow::Pieces* pieces = file.several->pieces.get();
      pieces != nullptr && file.error == 0 && !file.stopped) {
    At(work.file).digest = pieces->merge.Finish();
    if (At(work.file).digest.Empty()) {  // never heard of without its hash
      file.error = EIO;
      window_.NoteFailure(work.file);
    }
  }
  UniqueFd closing = std::move(At(work.file).file);
  file.stage = Stage::kDone;
  lock.unlock();
  closing.Reset();
  lock.lock();
  FileClosed();
}

RangeResult OrderedReads::Read(Descriptor fd, const ChunkMap::Chunk& chunk, std::uint64_t size,
                               std::span<std::uint8_t> buffer, FileHash* hash) noexcept {
  return ReadMappedChunk(fd, chunk, size, kCrcPreset, fold_, buffer, decidedToken_, nullptr, width_.Asking(), hash,
                         limiter_.get());
}

void OrderedReads::FileClosed() noexcept {
  // Only a full set of open files kept anyone from a listed file.
  if (fileSlots_.Release() && (window_.Unclaimed() > 0 || !disk_.Empty())) WakeReaders(1);
}

void OrderedReads::Observe(const RangeResult& read) noexcept {
  if (read.throughCache) readFromCache_.store(true, std::memory_order_relaxed);
  if (width_.Observe(read)) WakeReaders(width_.Width());
}

// Folds the files at the front of the window as far as they are decided,
// and ends the scan at the first failure. The front file's bytes count as
// soon as they are in order, so a large file's progress shows while it is read.
void OrderedReads::Advance() noexcept {
  struct Sink {
    OrderedReads& reads;
    void Count(std::uint64_t bytes) noexcept {
      reads.count_.fetch_add(static_cast<std::int64_t>(bytes), std::memory_order_relaxed);
    }
    bool Unreadable(std::uint64_t number) noexcept {
      ListedFile& file = reads.At(number);
      return reads.batches_.PushUnreadable(file.directory->SharedPath(), file.name,
                                           reads.window_.At(number).isDirectory, reads.window_.At(number).error);
    }
    bool Record(std::uint64_t number) noexcept {
      ListedFile& file = reads.At(number);
      const ReadWindow::File& folded = reads.window_.At(number);
      return reads.batches_.Push(file.directory->SharedPath(), file.name, folded.length, folded.crc, file.digest,
                                 file.version);
    }
    // A directory closes without waiting on its drive.
    void Leave(std::uint64_t number) noexcept { reads.At(number).directory.reset(); }
  } sink{*this};
  bool moved = false;
  if (const std::optional<Outcome> decided = window_.Advance(sink, moved)) Decide(*decided);
  if (moved && walkerWaiting_) walkerWake_.notify_one();
}

// Decides the outcome: from here on nothing is folded or counted, no work
// is handed out, and every thread that waits is woken.
void OrderedReads::Decide(Outcome outcome) noexcept {
  window_.Decide(outcome);
  decided_.request_stop();
  // The files folded before a stop are heard of all the same: a journal
  // keeps them for a resume. A failure ends the run, and its records with it.
  batches_.Close(outcome != Outcome::kFailed);
  workAvailable_.notify_all();
  walkerWake_.notify_all();
}

// As many idle readers as there are hand-overs of listed files to take:
// waking more only has them find nothing and sleep again.
void OrderedReads::WakeReadersForListed() noexcept {
  WakeReaders((window_.Unclaimed() + kFilesPerHandOver - 1) / kFilesPerHandOver);
  // Readers are started for as many files as there are to read, up to the
  // plan's count: where each read waits on the device, they wait together.
  const std::uint64_t wanted = std::min<std::uint64_t>(window_.Unclaimed(), readers_);
  if (startable_ && wanted > started_) toStart_ = std::max(toStart_, static_cast<unsigned>(wanted - started_));
}

// Up to `wanted` idle readers, as far as the width lets them work.
// Where fewer are idle than are wanted, more are started, up to the plan's
// count: by the next thread that lets the lock go (StartWanted).
void OrderedReads::WakeReaders(std::uint64_t wanted) noexcept {
  const unsigned width = width_.Width();
  const unsigned room = width > busy_ ? width - busy_ : 0;
  const std::uint64_t count = std::min<std::uint64_t>({wanted, idle_, room});
  for (std::uint64_t i = 0; i < count; ++i) workAvailable_.notify_one();
  // Readers started and not yet waiting or at work will take work too.
  const unsigned starting = started_ - std::min(started_, idle_ + busy_);
  const std::uint64_t lacking = std::min<std::uint64_t>(wanted, room) - count;
  if (lacking > starting && startable_ && started_ < readers_)
    toStart_ =
        std::max(toStart_, static_cast<unsigned>(std::min<std::uint64_t>(readers_ - started_, lacking - starting)));
}

}  // namespace pelorin