#pragma once

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "blake3_pieces.h"
#include "chunk_map.h"
#include "file_policy.h"
#include "range_reader.h"

namespace pelorin {

// The ordered read core's window as a state machine, with no I/O and no
// lock: its owner drives it under its own. Files are numbered in listing
// order as they are listed; work is claimed from the front (the next chunk
// of the first open file that has one, else the next file); finished
// chunks fold into their file in order and finished files into the stream
// in order; the first failure in listing order decides, and so does a stop.
// What a file is on the drive (its directory, name, descriptor) is the
// owner's, kept beside it under the same number.
class ReadWindow {
 public:
  // Chunks of one file read ahead of the first unfolded one, at most.
  static constexpr std::size_t kChunksAhead = 16;

  enum class Stage : unsigned char {
    kListed,    // waiting to be opened, or located
    kLocating,  // claimed by the reader that finds where it lies on the disk
    kLocated,   // waiting to be opened in its turn on the disk
    kOpening,   // claimed by the reader that opens it (and reads it, when it has one chunk)
    kOpen,      // its chunks are handed out
    kDone,      // read, failed or skipped: nothing more to read
  };
  enum class Outcome : unsigned char { kAllRead, kFailed, kStopped };

  using ChunksAhead = std::array<std::optional<RangeResult>, kChunksAhead>;
  // A file's BLAKE3 taken in pieces, one a chunk, by whoever reads it: the
  // values of the chunks finished ahead of the fold, in the same places as
  // their results, and the merge of those folded. Never one a chunk of the
  // file: a few KiB a chunk ahead.
  struct Pieces {
    std::array<Blake3PieceValue, kChunksAhead> ahead{};
    Blake3Merge merge;
  };
  // What only a file of several chunks needs: where they lie, and those
  // finished ahead of the fold. Kept apart so that a small file's part in
  // the window stays a cache line or so, for it moves between cores.
  struct Chunks {
    ChunkMap map;
    ChunksAhead ahead{};
    std::unique_ptr<Pieces> pieces;  // where its BLAKE3 is taken in pieces
  };

  // One listed file's part in the window, from listing to fold.
  // (Its fields are in the order that packs them: a window has thousands.)
  struct File {
    std::uint64_t chunks = 1;     // in all; fewer once one ends the file
    std::uint64_t nextChunk = 0;  // the next to hand out
    std::uint64_t foldedChunks = 0;
    std::unique_ptr<Chunks> several;  // once open, for a file of several chunks
    std::uint64_t length = 0;
    std::uint64_t counted = 0;  // of `length`, already in the scan's count
    std::uint32_t crc = 0;      // finished CRC of the chunks folded, in order
    int error = 0;
    std::uint16_t reading = 0;  // readers in its chunks: a few at most
    bool startsRun = false;     // the first of its directory's files in a row
    Stage stage = Stage::kListed;
    bool walkFailure = false;
    bool isDirectory = false;  // a directory that could not be listed
    bool skipped = false;      // no file to read after all: another mount's, or no disk file
    bool stopped = false;
  };

  // A chunk claimed: of file `file`.
  struct Chunk {
    std::uint64_t file = 0;
    std::uint64_t chunk = 0;
  };

  // Room for `files` files of at most `directories` runs of one
  // directory's files; `policy` says which failures are passed over;
  // `stream` is the finished CRC the stream continues.
  ReadWindow(std::size_t files, std::size_t directories, const FilePolicy& policy, std::uint32_t stream);

  // Files in the window at most.
  [[nodiscard]] std::size_t Size() const noexcept { return capacity_; }
  // Places a file's number maps to: a power of two at least as many.
  [[nodiscard]] std::size_t Places() const noexcept { return files_.size(); }
  // A power of two, so a file's place is a mask away: it is asked many
  // times a file, under the lock.
  [[nodiscard]] std::size_t IndexOf(std::uint64_t number) const noexcept {
    return static_cast<std::size_t>(number & mask_);
  }
  File& At(std::uint64_t number) noexcept { return files_[IndexOf(number)]; }
  [[nodiscard]] const File& At(std::uint64_t number) const noexcept { return files_[IndexOf(number)]; }
  [[nodiscard]] std::uint64_t Head() const noexcept { return head_; }
  [[nodiscard]] std::uint64_t Frontier() const noexcept { return frontier_; }
  [[nodiscard]] std::uint64_t Tail() const noexcept { return tail_; }
  [[nodiscard]] std::uint64_t FirstFailure() const noexcept { return firstFailure_; }
  [[nodiscard]] bool Empty() const noexcept { return head_ == tail_; }
  [[nodiscard]] std::uint32_t Stream() const noexcept { return stream_; }
  [[nodiscard]] const std::optional<Outcome>& Decided() const noexcept { return outcome_; }
  [[nodiscard]] bool ListingEnded() const noexcept { return listingEnded_; }

  // --- Listing.
  // Whether one more file fits, `newRun` when it starts a run of another directory's.
  [[nodiscard]] bool HasRoom(bool newRun) const noexcept {
    return tail_ - head_ < capacity_ && (!newRun || runs_ < directories_);
  }
  // Lists the next file, where there is room; returns its number.
  std::uint64_t List(bool newRun) noexcept;
  // Lists the walk's own failure there, or a directory it could not list.
  std::uint64_t ListFailure(bool newRun, int error, bool isDirectory) noexcept;
  void EndListing() noexcept { listingEnded_ = true; }

  // --- Claims.
  // One past the last file any work is handed out for: nothing past a failure found.
  [[nodiscard]] std::uint64_t Limit() const noexcept { return firstFailure_ < tail_ ? firstFailure_ + 1 : tail_; }
  // The next chunk of the first open file that has one, up to `limit`.
  // Beyond the width only the front file is served, by one reader at a
  // time: false and `held` there.
  bool ClaimChunk(bool withinWidth, std::uint64_t limit, Chunk& claimed, bool& held) noexcept;
  // Steps the frontier past files that need no claim (the walk's own
  // failures); whether a reader beyond the width may claim the next file.
  bool NextFileClaimable(bool withinWidth) noexcept;
  // The file ClaimNext claims: the lowest given back, else the frontier's.
  [[nodiscard]] std::uint64_t NextToClaim() const noexcept { return givenBack_ > 0 ? lowestGivenBack_ : frontier_; }
  // Files listed and not claimed, or given back.
  [[nodiscard]] std::uint64_t Unclaimed() const noexcept { return tail_ - frontier_ + givenBack_; }
  // Claims the next file, into `stage`: the lowest given back, else the
  // one at the frontier.
  std::uint64_t ClaimNext(Stage stage) noexcept;
  // A file claimed to be opened and not opened after all: its reader could
  // not go on to it. It is claimed again before any file not yet claimed.
  void GiveBack(std::uint64_t number) noexcept;

  // --- Reads.
  // A claimed file opened with the chunks of `several`, the first of which
  // its opener reads; the rest are offered.
  void Opened(std::uint64_t number, std::unique_ptr<Chunks> several) noexcept;
  // Folds a file's finished chunk, and those after it already finished, in
  // order. A chunk that ends short of its span is the end of the file (it
  // shrank while read): what later chunks read is dropped, as a single
  // reader would never have seen it. `piece` is the chunk's piece of the
  // file's BLAKE3, where it has Pieces, merged as the chunk folds. True
  // once every chunk is folded and no reader is left in the file.
  bool FoldChunk(std::uint64_t number, std::uint64_t chunk, const RangeResult& result,
                 const Blake3PieceValue* piece = nullptr) noexcept;
  // The file failed or was found short of its first failure: no file past
  // it is needed, unless the scan passes over it.
  void NoteFailure(std::uint64_t number) noexcept;

  // --- The fold.
  // Folds the files at the front, in listing order, as far as they are
  // decided. `sink` hears of it: Count(bytes) for the bytes that come into
  // order (a large file's as its chunks do), Unreadable(number) for a
  // failure passed over, Record(number) for a file the records hear of
  // (each false where it cannot be taken), Leave(number) as a file leaves.
  // Returns the outcome where this decided it; `moved` says whether the front did.
  template <typename Sink>
  std::optional<Outcome> Advance(Sink& sink, bool& moved) noexcept;
  // Decides the outcome from outside: a stop.
  void Decide(Outcome outcome) noexcept { outcome_ = outcome; }

 private:
  [[nodiscard]] bool PassesOver(const File& file) const noexcept {
    return policy_->PassesOver(file.error, file.walkFailure);
  }

  std::vector<File> files_;
  const std::size_t capacity_;
  const std::uint64_t mask_;
  const std::size_t directories_;
  const FilePolicy* policy_;
  std::uint64_t head_ = 0;                   // the next file to fold
  std::uint64_t firstClaimable_ = 0;         // no file before it has work to hand out
  std::uint64_t frontier_ = 0;               // files before it have been claimed, or given back
  std::uint64_t lowestGivenBack_ = 0;        // where there are any, the lowest
  std::size_t givenBack_ = 0;                // files before the frontier given back
  std::uint64_t tail_ = 0;                   // one past the last file listed
  std::uint64_t firstFailure_ = UINT64_MAX;  // no file past it is needed
  std::size_t runs_ = 0;                     // directories in the window, counted per run of files
  std::uint32_t stream_ = 0;                 // finished CRC of everything folded
  bool listingEnded_ = false;
  std::optional<Outcome> outcome_;
};

template <typename Sink>
std::optional<ReadWindow::Outcome> ReadWindow::Advance(Sink& sink, bool& moved) noexcept {
  moved = false;
  if (outcome_) return std::nullopt;
  while (head_ < tail_) {
    File& file = At(head_);
    if (file.length > file.counted) {
      sink.Count(file.length - file.counted);
      file.counted = file.length;
    }
    // A failed file is decided once its chunks up to the failure are
    // folded, whoever is still in its later ones.
    const bool decided =
        file.stage == Stage::kDone ||
        (file.stage == Stage::kOpen && file.foldedChunks == file.chunks && (file.error != 0 || file.stopped));
    if (!decided) break;
    if (file.stopped) {
      outcome_ = Outcome::kStopped;
      return outcome_;
    }
    if (PassesOver(file)) {
      // Named in its place, its bytes in no CRC, and the scan goes on.
      if (!sink.Unreadable(head_)) {
        outcome_ = Outcome::kFailed;  // it cannot be reported: the scan cannot go on
        return outcome_;
      }
    } else {
      stream_ = FilePolicy::Fold(stream_, file.crc, file.length);
    }
    if (policy_->Records(file.error, file.stopped, file.skipped) && !sink.Record(head_)) {
      file.error = ENOMEM;                               // it cannot be reported: a failure there
      file.walkFailure = policy_->GoesOnPastFailures();  // that ends even a scan that goes on
    }
    if (file.error != 0 && !PassesOver(file)) {
      outcome_ = Outcome::kFailed;
      return outcome_;
    }
    if (head_ + 1 == tail_ || At(head_ + 1).startsRun) --runs_;
    sink.Leave(head_);
    ++head_;
    moved = true;
  }
  if (listingEnded_ && head_ == tail_) {
    outcome_ = Outcome::kAllRead;
    return outcome_;
  }
  return std::nullopt;
}

}  // namespace pelorin
