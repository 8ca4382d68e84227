#include "read_ahead.h"

#include <algorithm>
#include <cerrno>
#include <new>
#include <thread>

namespace pelorin {

namespace {

// Readers of one file at several places confuse the kernel's sequential
// read-ahead: each chunk asks for itself.
void AdviseChunk(Descriptor fd, const PieceRange& range) noexcept {
  const std::uint64_t length = range.limit != kToEndOfFile       ? range.limit
                               : range.sizeAtOpen > range.offset ? range.sizeAtOpen - range.offset
                                                                 : 0;
  if (length > 0) AdviseWillNeed(fd, range.offset, length);
}

// Takes the queue's lock, first trying a while without sleeping: it is held
// only for moments, and a sleep and wake-up cost more than the wait.
void Relock(std::unique_lock<std::mutex>& lock) noexcept {
  for (int i = 0; i < 100; ++i) {
    if (lock.try_lock()) return;
    std::this_thread::yield();
  }
  lock.lock();
}

}  // namespace

PieceDirectory::PieceDirectory(UniqueFd fd, std::shared_ptr<const NameNode> path,
                               std::shared_ptr<DescriptorCount> count) noexcept
    : fd_(std::move(fd)), path_(std::move(path)), count_(std::move(count)) {
  if (count_) count_->Add();
}

PieceDirectory::~PieceDirectory() {
  fd_.Reset();
  if (count_) count_->Remove();
}

// A large file while its chunks are read: the file, which the readers of
// its chunks share, and the chunks finished ahead of the first unfolded one.
struct ReadAhead::ChunkedRead {
  UniqueFd file;
  std::uint64_t size = 0;
  ChunkMap map{0, 1};        // where each chunk lies: set before any is handed out
  std::uint64_t count = 0;   // chunks in all; fewer once one ends the file
  std::uint64_t next = 1;    // the next to hand out
  std::uint64_t folded = 0;  // folded into the piece, in order
  unsigned reading = 0;
  std::array<std::optional<PieceResult>, kChunksAhead> finished{};
};

ReadAhead::ReadAhead(const ReadPlan& plan, CrcFunction fold, const FileIdentity& root, std::size_t fileSlots,
                     std::uint32_t crc, std::atomic<std::int64_t>& count)
    : chunkSize_((plan.chunkSize + kReadBlockSize - 1) / kReadBlockSize * kReadBlockSize),
      fold_(fold),
      root_(root),
      readSize_(std::max<std::size_t>(plan.readSize, kReadBlockSize)),
      allReaders_(std::max(plan.readers, 1u)),
      readersWhileCached_(plan.readersWhileCached == 0 ? allReaders_ : std::min(plan.readersWhileCached, allReaders_)),
      adapting_(readersWhileCached_ < allReaders_),
      asking_(adapting_),
      decidedToken_(decided_.get_token()),
      window_(kPiecesAhead),
      fileSlots_(std::max<std::size_t>(fileSlots, 1)),
      stream_(crc ^ kCrcPreset),
      width_(allReaders_),
      count_(count) {
  chunked_.reserve(kPiecesAhead);
}

unsigned ReadAhead::StartReaders(const std::shared_ptr<ReadAhead>& self) noexcept {
  unsigned started = 0;
  for (unsigned i = 0; i < self->allReaders_; ++i) {
    try {
      auto buffer = std::make_unique_for_overwrite<std::uint8_t[]>(self->readSize_);
      // Each reader holds the queue and its buffer itself: it may outlive
      // the scan that started it.
      std::thread([self, buffer = std::move(buffer)] {
        self->ReaderLoop(std::span(buffer.get(), self->readSize_));
      }).detach();
      ++started;
    } catch (const std::exception&) {
      break;  // as many readers as the system allows
    }
  }
  return started;
}

// Files are handed over a few at a time: the walk takes the queue's lock
// once for several, as the readers would otherwise meet it on every file.
bool ReadAhead::Submit(const std::shared_ptr<const PieceDirectory>& directory, std::string_view name) noexcept {
  if (staged_ > 0 && staging_[0].directory != directory && !Deliver()) return false;
  Staged& next = staging_[staged_];
  try {
    next.name.assign(name);
  } catch (const std::bad_alloc&) {
    // The file cannot be named, so it cannot be read: a failure here.
    SubmitFailure({}, ENOMEM);
    return false;
  }
  next.directory = directory;
  if (++staged_ == staging_.size()) return Deliver();
  return !decidedToken_.stop_requested();
}

bool ReadAhead::Deliver() noexcept {
  std::unique_lock lock(mutex_);
  for (std::size_t i = 0; i < staged_ && !ending_; ++i) {
    Staged& file = staging_[i];
    bool newRun = false;
    while (!ending_) {
      newRun = head_ == tail_ || At(tail_ - 1).directory != file.directory;
      if (tail_ - head_ < window_.size() && (!newRun || runs_ < kDirectoriesAhead)) break;
      WakeReadersForQueued();
      walkerWaiting_ = true;
      walkerWake_.wait(lock);
      walkerWaiting_ = false;
    }
    if (ending_) break;
    Piece& piece = At(tail_++);
    piece = Piece{};
    piece.directory = file.directory;
    piece.name.swap(file.name);  // no copy under the lock
    piece.startsRun = newRun;
    runs_ += newRun ? 1 : 0;
  }
  const bool open = !ending_;
  if (open) WakeReadersForQueued();
  lock.unlock();
  for (std::size_t i = 0; i < staged_; ++i) staging_[i].directory.reset();
  staged_ = 0;
  return open;
}

void ReadAhead::SubmitFailure(std::string_view path, int error) noexcept {
  Deliver();  // the files listed before it come first
  std::unique_lock lock(mutex_);
  while (!ending_ && tail_ - head_ >= window_.size()) {
    walkerWaiting_ = true;
    walkerWake_.wait(lock);
    walkerWaiting_ = false;
  }
  if (ending_) return;
  const std::uint64_t sequence = tail_++;
  Piece& piece = At(sequence);
  piece = Piece{};
  piece.startsRun = true;
  ++runs_;
  piece.done = true;
  piece.walkFailure = true;
  piece.error = error;
  try {
    piece.name.assign(path);
  } catch (const std::bad_alloc&) {
    piece.name.clear();
  }
  NoteFailure(sequence);
  Advance();
}

void ReadAhead::Flush() noexcept { Deliver(); }

void ReadAhead::EndOfListing() noexcept {
  Deliver();
  const std::lock_guard lock(mutex_);
  listingEnded_ = true;
  WakeReadersForQueued();
  Advance();
}

void ReadAhead::Await(TScanState& state, std::stop_source& stop) noexcept {
  ReportFolded();
  bool failed = false;
  {
    const std::lock_guard lock(mutex_);
    state.crc = stream_ ^ kCrcPreset;
    if (*ending_ == Ending::kFailed) {
      failed = true;
      state.readError = true;
      state.errorCode = failureError_;
      try {
        state.errorPath = failurePath_;
      } catch (const std::bad_alloc&) {
        state.errorPath.clear();
      }
    }
  }
  // Without the lock: the request runs the scan's stop callbacks.
  if (failed) stop.request_stop();
}

// Reports the files folded, a batch at a time, outside the lock, until the
// outcome is decided; the rest too where every file was read. A failure or
// stop meanwhile waits for one batch at most, and nothing more is reported.
void ReadAhead::ReportFolded() noexcept {
  std::vector<Folded> batch;
  for (;;) {
    std::unique_lock lock(mutex_);
    ended_.wait(lock, [&] { return ending_.has_value() || folded_.size() >= kRecordsPerBatch; });
    if (ending_ && *ending_ != Ending::kFinished) return;
    const bool last = ending_.has_value();
    batch.swap(folded_);
    lock.unlock();
    for (const Folded& file : batch) records_->FileRead(file.directory, file.name, file.length, file.crc);
    batch.clear();
    if (last) return;
  }
}

void ReadAhead::Abandon() noexcept {
  const std::lock_guard lock(mutex_);
  if (!ending_) End(Ending::kStopped);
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

// Chunks of files already open come first: they bring the fold forward and
// need no descriptor. One reader may take the front file's chunks even
// beyond the width, so that readers stuck on later files never hold it up.
// Nothing past a failure is started: it is not needed.
bool ReadAhead::FindWork(Work& work) noexcept {
  if (ending_) return false;
  const bool withinWidth = busy_ < width_;
  for (const std::uint64_t sequence : chunked_) {
    if (sequence > firstFailure_) continue;
    Piece& piece = At(sequence);
    ChunkedRead& chunks = *piece.chunks;
    if (!withinWidth && (sequence != head_ || chunks.reading > 0)) continue;
    if (chunks.next >= chunks.count || chunks.next >= chunks.folded + kChunksAhead) continue;
    work.piece = sequence;
    work.chunks = piece.chunks;
    work.chunk = chunks.next++;
    ++chunks.reading;
    return true;
  }
  if (!withinWidth) return false;
  while (nextQueued_ < tail_ && At(nextQueued_).done) ++nextQueued_;  // the walk's own failures
  if (nextQueued_ >= tail_ || nextQueued_ > firstFailure_ || openFiles_ >= fileSlots_) return false;
  ++openFiles_;
  work.piece = nextQueued_++;
  work.chunks.reset();
  return true;
}

void ReadAhead::ReaderLoop(std::span<std::uint8_t> buffer) noexcept {
  std::unique_lock lock(mutex_);
  Work work;
  for (;;) {
    if (!FindWork(work)) {
      if (ending_) return;
      ++idle_;
      workAvailable_.wait(lock);
      --idle_;
      continue;
    }
    ++busy_;
    if (work.chunks) {
      ReadChunk(std::move(work), buffer, lock);
    } else {
      ReadFile(work.piece, buffer, lock);
    }
    --busy_;
    Advance();
  }
}

// A reader's read of one piece, asking where it lies while that can be told.
PieceResult ReadAhead::Read(Descriptor fd, const PieceRange& range, std::span<std::uint8_t> buffer) noexcept {
  return ReadPiece(fd, range, kCrcPreset, fold_, buffer, decidedToken_, nullptr,
                   asking_.load(std::memory_order_relaxed));
}

// Opens a claimed file. Where the process has run out of descriptors after
// all (others in it hold more than the scan allowed for), waits for another
// reader's file to close and tries again. Called and returns without the
// lock, which it takes only then.
ScanFile ReadAhead::OpenWithinLimit(const PieceDirectory& directory, const char* name,
                                    std::unique_lock<std::mutex>& lock) noexcept {
  for (;;) {
    ScanFile file = OpenFileForScan(directory.Fd(), name);
    const int error = errno;
    if (file.fd || (error != EMFILE && error != ENFILE)) return file;
    lock.lock();
    --openFiles_;
    if (openFiles_ == 0 || ending_) {  // no file of the scan's own to wait for
      ++openFiles_;
      lock.unlock();
      errno = error;
      return file;
    }
    fileSlots_ = std::max<std::size_t>(openFiles_, 1);
    const std::size_t before = openFiles_;
    ++waitingForFiles_;
    fileClosed_.wait(lock, [&] { return openFiles_ < before || ending_; });
    --waitingForFiles_;
    ++openFiles_;
    lock.unlock();
  }
}

// Opens a claimed file and reads it whole, or, when it is large, reads its
// first chunk and offers the others to the other readers. Called and
// returns with the lock; reads without it. The piece claimed stays as it is
// until it is published: its directory and name are read without the lock.
void ReadAhead::ReadFile(std::uint64_t sequence, std::span<std::uint8_t> buffer,
                         std::unique_lock<std::mutex>& lock) noexcept {
  const Piece& claimed = At(sequence);
  lock.unlock();
  ScanFile file = OpenWithinLimit(*claimed.directory, claimed.name.c_str(), lock);
  if (!file.fd) {
    const int error = file.notAFile ? 0 : errno;  // not a file: nothing read, no failure
    Relock(lock);
    At(sequence).skipped = file.notAFile;
    FileClosed();
    Publish(sequence, {}, error);
    return;
  }
  const std::uint64_t size = file.identity.size;
  const bool sameMount = file.identity.SameMount(root_);  // else bind-mounted from elsewhere: nothing read
  if (!sameMount || size <= chunkSize_) {
    const PieceResult result = sameMount ? Read(file.fd.Get(), {0, kToEndOfFile, size}, buffer) : PieceResult{};
    file.fd.Reset();  // closed before the slot is given back
    Relock(lock);
    At(sequence).skipped = !sameMount;
    Observe(result);
    FileClosed();
    Publish(sequence, result, 0);
    return;
  }

  std::shared_ptr<ChunkedRead> chunks;
  try {
    chunks = std::make_shared<ChunkedRead>();
  } catch (const std::bad_alloc&) {
    file.fd.Reset();
    lock.lock();
    FileClosed();
    Publish(sequence, {}, ENOMEM);
    return;
  }
  chunks->file = std::move(file.fd);
  chunks->size = size;
  // Holes are looked for only where the file may have them.
  chunks->map =
      file.identity.mayHaveHoles ? ChunkMap::OfFile(chunks->file.Get(), size, chunkSize_) : ChunkMap(size, chunkSize_);
  chunks->count = chunks->map.Count();
  chunks->reading = 1;
  Relock(lock);
  At(sequence).chunks = chunks;
  chunked_.push_back(sequence);  // never past its reserve: one per piece at most
  WakeReaders(chunks->count - 1);
  ReadChunk(Work{sequence, std::move(chunks), 0}, buffer, lock);
}

// Reads one chunk of a large file and folds it into its file. The reader
// that finishes the file closes it, without the lock. Called and returns
// with the lock.
void ReadAhead::ReadChunk(Work work, std::span<std::uint8_t> buffer, std::unique_lock<std::mutex>& lock) noexcept {
  const ChunkedRead& chunks = *work.chunks;
  const ChunkMap::Chunk chunk = chunks.map.At(work.chunk);
  lock.unlock();
  AdviseChunk(chunks.file.Get(), {chunk.offset, chunk.last ? kToEndOfFile : chunk.length, chunks.size});
  const PieceResult result = ReadMappedChunk(chunks.file.Get(), chunk, chunks.size, kCrcPreset, fold_, buffer,
                                             decidedToken_, nullptr, asking_.load(std::memory_order_relaxed));
  Relock(lock);
  Observe(result);
  std::shared_ptr<ChunkedRead> finished = PublishChunk(work.piece, work.chunk, result);
  // The chunk window of its file moved on: one more chunk may be taken.
  if (!chunked_.empty()) WakeReaders(1);
  if (!finished) return;  // others still hold the file
  lock.unlock();
  work.chunks.reset();
  finished.reset();
  lock.lock();
  FileClosed();
}

void ReadAhead::Publish(std::uint64_t sequence, const PieceResult& result, int error) noexcept {
  Piece& piece = At(sequence);
  piece.crc = result.length == 0 ? 0 : result.crc ^ kCrcPreset;  // nothing read: nothing to fold
  piece.length = result.length;
  piece.error = error != 0 ? error : result.error;
  piece.stopped = result.stopped;
  piece.done = true;
  if (piece.error != 0) NoteFailure(sequence);
}

// Folds a file's finished chunks in order. A chunk that ends short of its
// size is the end of the file (it shrank while read): what later chunks
// read is dropped, as a single reader would never have seen it. Returns
// the file's chunked read once the file is done, for closing.
std::shared_ptr<ReadAhead::ChunkedRead> ReadAhead::PublishChunk(std::uint64_t sequence, std::uint64_t chunk,
                                                                const PieceResult& result) noexcept {
  Piece& piece = At(sequence);
  ChunkedRead& chunks = *piece.chunks;
  --chunks.reading;
  if (chunk < chunks.count) chunks.finished[chunk % kChunksAhead] = result;
  while (chunks.folded < chunks.count) {
    std::optional<PieceResult>& slot = chunks.finished[chunks.folded % kChunksAhead];
    if (!slot) break;
    const PieceResult folded = *slot;
    slot.reset();
    piece.crc = CombineCrc(piece.crc, folded.crc ^ kCrcPreset, folded.length);
    piece.length += folded.length;
    const std::uint64_t span = ChunkMap::Span(chunks.map.At(chunks.folded));
    const bool last = ++chunks.folded == chunks.count;
    if (folded.error != 0 || folded.stopped || (!last && folded.length < span)) {
      piece.error = folded.error;
      piece.stopped = folded.stopped;
      chunks.count = chunks.folded;
      if (piece.error != 0) NoteFailure(sequence);
    }
  }
  if (chunks.folded < chunks.count || chunks.reading > 0) return {};
  piece.done = true;
  std::erase(chunked_, sequence);
  return std::move(piece.chunks);
}

void ReadAhead::NoteFailure(std::uint64_t sequence) noexcept { firstFailure_ = std::min(firstFailure_, sequence); }

void ReadAhead::FileClosed() noexcept {
  // Only a full set of open files kept anyone from a queued file.
  const bool wereFull = openFiles_-- >= fileSlots_;
  if (waitingForFiles_ > 0) fileClosed_.notify_all();
  if (wereFull && nextQueued_ < tail_) WakeReaders(1);
}

// Folds the pieces at the front of the window, in listing order, as far as
// they are finished, and ends the scan at the first failure. The front
// piece's bytes count as soon as they are in order, so a large file's
// progress shows while it is read.
void ReadAhead::Advance() noexcept {
  bool moved = false;
  while (!ending_ && head_ < tail_) {
    Piece& piece = At(head_);
    if (piece.length > piece.counted) {
      count_.fetch_add(static_cast<std::int64_t>(piece.length - piece.counted), std::memory_order_relaxed);
      piece.counted = piece.length;
    }
    if (!piece.done) break;
    if (piece.stopped) {
      End(Ending::kStopped);
      break;
    }
    stream_ = CombineCrc(stream_, piece.crc, piece.length);
    if (piece.error != 0) {
      RecordFailure(piece);
      End(Ending::kFailed);
      break;
    }
    if (records_ != nullptr && !piece.skipped && !QueueRecord(piece)) break;
    if (head_ + 1 == tail_ || At(head_ + 1).startsRun) --runs_;
    piece.directory.reset();  // a directory closes without waiting on its drive
    ++head_;
    moved = true;
  }
  if (!ending_ && listingEnded_ && head_ == tail_) End(Ending::kFinished);
  if (moved && walkerWaiting_) walkerWake_.notify_one();
}

// Decides the outcome: from here on nothing is folded or counted, no work
// is handed out, and every thread that waits is woken.
void ReadAhead::End(Ending ending) noexcept {
  ending_ = ending;
  decided_.request_stop();
  workAvailable_.notify_all();
  walkerWake_.notify_all();
  fileClosed_.notify_all();
  ended_.notify_all();
}

// Queues the folded file `piece` to be reported; where memory runs out, the
// scan fails there instead.
bool ReadAhead::QueueRecord(Piece& piece) noexcept {
  try {
    if (folded_.size() == folded_.capacity()) folded_.reserve(std::max(2 * folded_.capacity(), kRecordsPerBatch));
  } catch (const std::bad_alloc&) {
    piece.error = ENOMEM;
    RecordFailure(piece);
    End(Ending::kFailed);
    return false;
  }
  folded_.push_back({piece.directory->SharedPath(), std::move(piece.name), piece.length, piece.crc});
  if (folded_.size() == kRecordsPerBatch) ended_.notify_all();
  return true;
}

void ReadAhead::RecordFailure(const Piece& piece) noexcept {
  failureError_ = piece.error;
  try {
    failurePath_ = piece.walkFailure ? piece.name : PathOf(piece.directory->Path(), piece.name);
  } catch (const std::bad_alloc&) {
    failurePath_.clear();
  }
}

}  // namespace pelorin
