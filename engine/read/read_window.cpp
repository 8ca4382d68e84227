#include "read_window.h"

#include <algorithm>
#include <bit>
#include <utility>

namespace pelorin {

ReadWindow::ReadWindow(std::size_t files, std::size_t directories, const FilePolicy& policy, std::uint32_t stream)
    : files_(std::bit_ceil(std::max<std::size_t>(files, 1))),
      capacity_(files),
      mask_(files_.size() - 1),
      directories_(directories),
      policy_(&policy),
      stream_(stream) {}

std::uint64_t ReadWindow::List(bool newRun) noexcept {
  File& file = At(tail_);
  file = File{};
  file.startsRun = newRun;
  runs_ += newRun ? 1 : 0;
  return tail_++;
}

std::uint64_t ReadWindow::ListFailure(bool newRun, int error, bool isDirectory) noexcept {
  const std::uint64_t number = List(newRun);
  File& file = At(number);
  file.stage = Stage::kDone;
  file.walkFailure = !isDirectory;
  file.isDirectory = isDirectory;
  file.error = error;
  NoteFailure(number);
  return number;
}

bool ReadWindow::ClaimChunk(bool withinWidth, std::uint64_t limit, Chunk& claimed, bool& held) noexcept {
  held = false;
  bool inFront = true;  // every file before this one has nothing to hand out
  for (std::uint64_t number = std::max(firstClaimable_, head_); number < frontier_ && number < limit; ++number) {
    File& file = At(number);
    // A file not yet open offers its chunks once it is, and says so.
    const bool exhausted = file.stage != Stage::kOpen || file.nextChunk >= file.chunks;
    if (exhausted) {
      if (inFront) firstClaimable_ = number + 1;
      continue;
    }
    inFront = false;
    if (!withinWidth && (number != head_ || file.reading > 0)) {
      held = true;
      return false;
    }
    if (file.nextChunk >= file.foldedChunks + kChunksAhead) continue;
    claimed = {number, file.nextChunk++};
    ++file.reading;
    return true;
  }
  return false;
}

bool ReadWindow::NextFileClaimable(bool withinWidth) noexcept {
  while (frontier_ < tail_ && At(frontier_).stage == Stage::kDone) ++frontier_;  // the walk's own failures
  return withinWidth || NextToClaim() == head_;
}

std::uint64_t ReadWindow::ClaimNext(Stage stage) noexcept {
  if (givenBack_ == 0) {
    At(frontier_).stage = stage;
    return frontier_++;
  }
  const std::uint64_t number = lowestGivenBack_;
  At(number).stage = stage;
  if (--givenBack_ > 0) {
    // The next given back: a few files at most, each claimed once more.
    lowestGivenBack_ = number + 1;
    while (At(lowestGivenBack_).stage != Stage::kListed) ++lowestGivenBack_;
  }
  return number;
}

void ReadWindow::GiveBack(std::uint64_t number) noexcept {
  At(number).stage = Stage::kListed;
  lowestGivenBack_ = givenBack_ == 0 ? number : std::min(lowestGivenBack_, number);
  ++givenBack_;
}

void ReadWindow::Opened(std::uint64_t number, std::unique_ptr<Chunks> several) noexcept {
  File& file = At(number);
  file.several = std::move(several);
  file.chunks = file.several->map.Count();
  file.nextChunk = 1;
  file.reading = 1;
  file.stage = Stage::kOpen;
  firstClaimable_ = std::min(firstClaimable_, number);
}

bool ReadWindow::FoldChunk(std::uint64_t number, std::uint64_t chunk, const RangeResult& result,
                           const Blake3PieceValue* piece) noexcept {
  File& file = At(number);
  std::optional<RangeResult> alone;  // a file of one chunk keeps none ahead
  const auto slot = [&](std::uint64_t index) -> std::optional<RangeResult>& {
    return file.several ? file.several->ahead[index % kChunksAhead] : alone;
  };
  Pieces* const pieces = file.several ? file.several->pieces.get() : nullptr;
  if (chunk < file.chunks) {
    slot(chunk) = result;
    if (pieces != nullptr && piece != nullptr) pieces->ahead[chunk % kChunksAhead] = *piece;
  }
  while (file.foldedChunks < file.chunks) {
    std::optional<RangeResult>& next = slot(file.foldedChunks);
    if (!next) break;
    const RangeResult folded = *next;
    next.reset();
    // A piece refused (it cannot be, its chunks all starting on BLAKE3's)
    // leaves the merge without a hash, which fails the file at its end.
    if (pieces != nullptr) pieces->merge.Add(pieces->ahead[file.foldedChunks % kChunksAhead]);
    // The first chunk's CRC is the file's so far: no combining needed.
    file.crc =
        file.foldedChunks == 0 ? folded.crc ^ kCrcPreset : CombineCrc(file.crc, folded.crc ^ kCrcPreset, folded.length);
    file.length += folded.length;
    const bool last = file.foldedChunks + 1 == file.chunks;
    const bool ended = !last && folded.length < ChunkMap::Span(file.several->map.At(file.foldedChunks));
    ++file.foldedChunks;
    if (folded.error != 0 || folded.stopped || ended) {
      file.error = folded.error;
      file.stopped = folded.stopped;
      file.chunks = file.foldedChunks;
      if (file.error != 0) NoteFailure(number);
    }
  }
  return file.foldedChunks == file.chunks && file.reading == 0;
}

// Where the scan goes on past failures, none decides it: nothing past one
// stops being needed.
void ReadWindow::NoteFailure(std::uint64_t number) noexcept {
  if (!PassesOver(At(number))) firstFailure_ = std::min(firstFailure_, number);
}

}  // namespace pelorin
