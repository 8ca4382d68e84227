// The ordered read core as a reader claims its next work: the lowest
// chunk or file that can be had, a few small files in a row, or the next
// file in the disk's order. Called with the window's lock. The opening and
// reading of what is claimed are in ordered_reads_opening.cpp and
// ordered_reads.cpp.
#include <algorithm>

#include "ordered_reads.h"

namespace pelorin {

// The lowest (file, chunk) that can be had: chunks of open files in listing
// order, then the next file to open, or in the disk's order, to locate or
// to read. Beyond the width, only the front file is served, by one reader
// at a time, so that readers held up on later files never hold up the
// fold. Nothing past a failure found is handed out.
bool OrderedReads::Claim(Work& work) noexcept {
  if (window_.Decided()) return false;
  const bool withinWidth = busy_ < width_.Width();
  const std::uint64_t limit = window_.Limit();
  ReadWindow::Chunk chunk;
  bool held = false;
  if (window_.ClaimChunk(withinWidth, limit, chunk, held)) {
    const ListedFile& file = At(chunk.file);
    work = Work{};
    work.file = chunk.file;
    work.chunk = chunk.chunk;
    work.task = Task::kChunk;
    work.fd = file.file.Get();
    work.size = file.size;
    work.where = window_.At(chunk.file).several->map.At(chunk.chunk);
    return true;
  }
  if (held || !window_.NextFileClaimable(withinWidth)) return false;
  if (byDiskPlace_ && ClaimOnDisk(work, limit)) return true;
  if (window_.NextToClaim() >= limit || (byDiskPlace_ && disk_.Locating()) || !fileSlots_.Take()) return false;
  work = ClaimFile(window_.ClaimNext(Stage::kOpening), Task::kOpen);
  return true;
}

OrderedReads::Work OrderedReads::ClaimFile(std::uint64_t number, Task task) noexcept {
  const ListedFile& file = At(number);
  Work work;
  work.file = number;
  work.task = task;
  work.directory = file.directory.get();
  work.name = &file.name;
  return work;
}

// The files after one just claimed to open, in listing order, where the
// window holds enough for every reader to take as many: a reader that
// takes a few small files in a row settles them under one taking of the
// lock, and opens them one at a time in the one slot it took.
std::size_t OrderedReads::ClaimMore(std::span<Work> more) noexcept {
  // Beyond the width a reader serves only the front file.
  if (byDiskPlace_ || busy_ > width_.Width()) return 0;
  const std::uint64_t limit = window_.Limit();
  const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(more.size(), window_.Unclaimed() / readers_));
  std::size_t taken = 0;
  while (taken < wanted && window_.NextFileClaimable(true) && window_.NextToClaim() < limit)
    more[taken++] = ClaimFile(window_.ClaimNext(Stage::kOpening), Task::kOpen);
  return taken;
}

// In the disk's order, the phases of DiskOrder take turns: files located
// as the walk lists them, then read in one sweep across the disk while the
// walk waits.
bool OrderedReads::ClaimOnDisk(Work& work, std::uint64_t limit) noexcept {
  if (!disk_.Sweeping()) {
    if (disk_.MayLocate(window_.Frontier() < limit)) {
      if (!fileSlots_.Take()) return false;
      work = ClaimFile(window_.ClaimNext(Stage::kLocating), Task::kLocate);
      disk_.LocateClaimed();
      return true;
    }
    if (!disk_.StartSweep({limit < window_.Tail(), window_.ListingEnded(), walkerWaiting_})) return false;
    WakeReaders(1);  // a second reader takes the sweep's next file
  }
  const DiskSweep::Located* next = disk_.Next(limit);
  if (next == nullptr) {  // the sweep is over: the walk lists on
    walkerWake_.notify_all();
    // Files already listed are located at once: with the listing over, no
    // walk would wake a reader for them.
    return disk_.Locating() && window_.Frontier() < limit && ClaimOnDisk(work, limit);
  }
  if (!fileSlots_.Take()) return false;
  work = ClaimFile(next->number, Task::kOpen);
  work.located = true;
  window_.At(next->number).stage = Stage::kOpening;
  disk_.Pop();
  return true;
}

}  // namespace pelorin
