// The ordered read core as a reader opens what it claimed: the policy asks
// what becomes of each file, a file on a spinning disk is located, one of a
// chunk is read by its opener, and one of several offers its other chunks
// to the other readers. The reading of chunks is in ordered_reads.cpp, the
// claims in ordered_reads_claims.cpp.
#include <algorithm>
#include <cerrno>

#include "blake3_pieces.h"
#include "ordered_reads.h"

namespace pelorin {

// Opens a claimed file, without the lock, and asks the policy what becomes
// of it. The records are asked only while the scan is undecided (the
// batches closed by its decision wait for any asking): a reader left
// behind by a decided scan never touches records that may be gone.
OrderedReads::Opening OrderedReads::OpenFile(const Work& work) noexcept {
  Opening opening{
      fileSlots_.Open(*work.directory, work.name->c_str(), decidedToken_, pastCache_, readSmallAhead_), {}, {}, {}};
  ScanFile& opened = opening.opened;
  if (opened.throughCache) readFromCache_.store(true, std::memory_order_relaxed);
  opening.verdict = policy_.Opened(opened, opened.fd ? 0 : errno);
  if (opening.verdict.fate == FilePolicy::Fate::kRead && policy_.AsksRecords() && !batches_.AskWhileOpen([&] {
        opening.verdict =
            policy_.Recorded(work.directory->SharedPath(), *work.name, opened.identity, false, work.file, work.located);
      }))
    opening.verdict = {FilePolicy::Fate::kSkip};
  // One not to be read is closed without the lock: a drive may be slow to close.
  if (opening.verdict.fate != FilePolicy::Fate::kRead) opened.fd.Reset();
  return opening;
}

// A claimed file not read after all: a failure, a file skipped, or one
// known as an interrupted run read it.
void OrderedReads::SettleUnread(std::uint64_t number, const Opening& opening) noexcept {
  const FilePolicy::Verdict& verdict = opening.verdict;
  ReadWindow::File& file = window_.At(number);
  file.skipped = verdict.fate == FilePolicy::Fate::kSkip;
  file.error = verdict.error;
  file.stage = Stage::kDone;
  if (verdict.fate == FilePolicy::Fate::kRefused) {
    // The scan ends at it as at a stop, and no file past it is handed out.
    file.stopped = true;
    window_.NoteFailure(number);
  }
  if (verdict.fate == FilePolicy::Fate::kKnown) {  // as if read: its CRC and length, in its place
    file.crc = verdict.crc;
    file.length = opening.opened.identity.size;
    At(number).version = VersionOf(opening.opened.identity);
    At(number).digest = verdict.digest;
  }
  if (verdict.error != 0) window_.NoteFailure(number);
}

// A file of one chunk, read and closed.
void OrderedReads::SettleRead(std::uint64_t number, const RangeResult& result, const FileIdentity& identity,
                              const Digest& digest) noexcept {
  Observe(result);
  At(number).version = VersionOf(identity);
  if (!digest.Empty()) At(number).digest = digest;
  ReadWindow::File& file = window_.At(number);
  file.chunks = 1;
  file.nextChunk = 1;
  window_.FoldChunk(number, 0, result);
  file.stage = Stage::kDone;
}

// Finds where a claimed file lies on the disk, and closes it again: it is
// opened anew when its turn to be read comes. Where the places found tell
// nothing, the drive is read as listed from here on, and the file is read
// at once, open as it is: no file is opened twice for a place that means
// nothing.
void OrderedReads::Locate(const Work& work, std::span<std::uint8_t> buffer, FileHash* hash,
                          std::unique_lock<std::mutex>& lock) noexcept {
  StartWanted(lock);
  Opening opening = OpenFile(work);
  if (opening.verdict.fate != FilePolicy::Fate::kRead) {
    lock.lock();
    SettleUnread(work.file, opening);
    FileClosed();
    disk_.LocateEnded();
    return;
  }
  const DiskPlace place = FirstDiskPlace(opening.opened.fd.Get());
  lock.lock();
  if (!disk_.Placed(place)) {
    window_.At(work.file).stage = Stage::kOpening;
    lock.unlock();
    ReadOpened(work.file, std::move(opening.opened), buffer, hash, lock);
    return;
  }
  lock.unlock();
  opening.opened.fd.Reset();  // closed without the lock: a drive may be slow to close
  lock.lock();
  FileClosed();
  window_.At(work.file).stage = Stage::kLocated;
  // Never past its room: one entry a file of the window at most.
  disk_.Add({place.kind == DiskPlace::Kind::kAt ? place.offset : 0, work.file, opening.opened.identity.size});
}

// Opens the files claimed and reads them in a row, in the one slot taken
// for them, and settles them under one taking of the lock. One of several
// chunks is settled, with those before it, as soon as it is open, so that
// the others share its chunks.
void OrderedReads::Open(std::span<const Work> works, std::span<std::uint8_t> buffer, FileHash* hash,
                        std::unique_lock<std::mutex>& lock) noexcept {
  std::array<Opening, kFilesPerClaim> done;
  std::size_t settled = 0;  // of `works`, those settled
  const auto settle = [&](std::size_t end) {
    for (; settled < end; ++settled) {
      if (done[settled].verdict.fate == FilePolicy::Fate::kRead) {
        SettleRead(works[settled].file, done[settled].read, done[settled].opened.identity, done[settled].digest);
      } else {
        SettleUnread(works[settled].file, done[settled]);
      }
    }
  };
  // A failure may decide the scan: it is settled at once, and the files
  // after it go back, so that no later file holds the outcome up.
  const auto settleFailure = [&](std::size_t i) {
    lock.lock();
    settle(i + 1);
    GiveBack(works.subspan(i + 1));
    FileClosed();
  };
  StartWanted(lock);
  for (std::size_t i = 0; i < works.size(); ++i) {
    Opening& opening = done[i];
    opening = OpenFile(works[i]);
    if (opening.verdict.fate == FilePolicy::Fate::kFailed || opening.verdict.fate == FilePolicy::Fate::kRefused) {
      settleFailure(i);
      return;
    }
    if (opening.verdict.fate != FilePolicy::Fate::kRead) continue;
    ScanFile& opened = opening.opened;
    ChunkMap map = MapOf(opened);
    if (map.Count() == 1) {
      opening.read = ReadAlone(opened, map, buffer, hash, opening.digest);
      opened.fd.Reset();  // closed before its slot is given back
      if (opening.read.error != 0 || opening.read.stopped) {
        settleFailure(i);
        return;
      }
      continue;
    }
    lock.lock();
    settle(i);
    // Its slot goes with it, to whoever reads its last chunk: the files
    // claimed after it go back to the window for the others.
    GiveBack(works.subspan(i + 1));
    ReadSeveral(works[i].file, std::move(opened), std::move(map), buffer, lock);
    return;
  }
  lock.lock();
  settle(works.size());
  FileClosed();
}

// Where the chunks of a file just opened lie: holes are looked for only
// where the file may have them.
ChunkMap OrderedReads::MapOf(const ScanFile& opened) const noexcept {
  const std::uint64_t size = opened.identity.size;
  // BLAKE3 in pieces, each starting on one of its own chunks: the chunks
  // of the plan, its holes mapped only where every chunk still starts so.
  // Where the plan's chunks do not, it is taken in order, as the others.
  if (InPieces() && size > chunkSize_ && chunkSize_ % kBlake3ChunkBytes == 0) {
    if (opened.identity.mayHaveHoles) {
      ChunkMap map = ChunkMap::OfFile(opened.fd.Get(), size, chunkSize_);
      if (map.ChunksStartOn(kBlake3ChunkBytes)) return map;
    }
    return {size, chunkSize_};
  }
  // A hash that takes the bytes in order: one chunk, read by ReadAlone.
  if (hash_ != HashAlgorithm::kNone) return ChunkMap(size, std::max<std::uint64_t>(size, 1));
  return opened.identity.mayHaveHoles && size > chunkSize_ ? ChunkMap::OfFile(opened.fd.Get(), size, chunkSize_)
                                                           : ChunkMap(size, chunkSize_);
}

// A file of one chunk, read by its opener: that chunk or, with a hash that
// takes the bytes in order, the whole file in order, its holes mapped as
// one reader maps them.
RangeResult OrderedReads::ReadAlone(const ScanFile& opened, const ChunkMap& map, std::span<std::uint8_t> buffer,
                                    FileHash* hash, Digest& digest) noexcept {
  if (hash_ == HashAlgorithm::kNone) return Read(opened.fd.Get(), map.At(0), opened.identity.size, buffer);
  return ReadWholeFileHashed(opened.fd.Get(), opened.identity, kCrcPreset, fold_, hash_, hash, buffer, decidedToken_,
                             nullptr, width_.Asking(), digest, limiter_.get());
}

// Files claimed in a row that their reader will not go on to, back to the
// window, claimed again first, and readers woken for them.
void OrderedReads::GiveBack(std::span<const Work> works) noexcept {
  for (const Work& work : works) window_.GiveBack(work.file);
  if (!works.empty()) WakeReaders(works.size());
}

// Maps the chunks of a claimed file just opened, and reads it: at once
// where it is one chunk. Called without the lock, returns with it.
void OrderedReads::ReadOpened(std::uint64_t number, ScanFile opened, std::span<std::uint8_t> buffer, FileHash* hash,
                              std::unique_lock<std::mutex>& lock) noexcept {
  ChunkMap map = MapOf(opened);
  if (map.Count() == 1) {
    Digest digest;
    const RangeResult result = ReadAlone(opened, map, buffer, hash, digest);
    opened.fd.Reset();  // closed before its slot is given back
    lock.lock();
    SettleRead(number, result, opened.identity, digest);
    FileClosed();
    return;
  }
  lock.lock();
  ReadSeveral(number, std::move(opened), std::move(map), buffer, lock);
}

// A file of several chunks just opened offers its other chunks to the other
// readers and reads its first. Called and returns with the lock.
void OrderedReads::ReadSeveral(std::uint64_t number, ScanFile opened, ChunkMap map, std::span<std::uint8_t> buffer,
                               std::unique_lock<std::mutex>& lock) noexcept {
  const std::uint64_t size = opened.identity.size;
  // Where its chunks lie, and room for those read ahead of the fold.
  std::unique_ptr<ReadWindow::Chunks> several(new (std::nothrow) ReadWindow::Chunks{std::move(map), {}, nullptr});
  if (several && InPieces()) {
    several->pieces.reset(new (std::nothrow) ReadWindow::Pieces);
    if (!several->pieces) several.reset();
  }
  if (!several) {
    SettleUnread(number, {std::move(opened), {FilePolicy::Fate::kFailed, 0, ENOMEM}, {}, {}});
    FileClosed();
    return;
  }
  Work first;
  first.file = number;
  first.task = Task::kChunk;
  first.fd = opened.fd.Get();
  first.size = size;
  first.where = several->map.At(0);
  ListedFile& file = At(number);
  file.file = std::move(opened.fd);
  file.size = size;
  file.version = VersionOf(opened.identity);
  window_.Opened(number, std::move(several));
  WakeReaders(window_.At(number).chunks - 1);
  ReadChunk(first, buffer, lock);
}

}  // namespace pelorin
