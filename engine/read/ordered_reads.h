#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "chunk_map.h"
#include "crc32.h"
#include "disk_order.h"
#include "disk_sweep.h"
#include "file_identity.h"
#include "file_policy.h"
#include "file_reader.h"
#include "file_records.h"
#include "file_slots.h"
#include "file_time_point.h"
#include "listed_directory.h"
#include "name_path.h"
#include "range_reader.h"
#include "read_plan.h"
#include "read_window.h"
#include "reader_width.h"
#include "record_batches.h"
#include "scan_work.h"
#include "unique_fd.h"

namespace pelorin {

// The ordered read core: every plan reads a drive through it. The walk
// lists files into a bounded window, one slot per file, numbered in listing
// order. Readers claim work from the front of the window: the lowest file
// and chunk that can be had, so the front file's reads always come first.
// A file is read in chunks, a small one in one; finished chunks are folded
// into their file in order, and finished files into the stream in order, so
// the CRC, count and first failure are those of reading the files one by
// one. The first failure in listing order decides the scan; no work past a
// failure already found is handed out.
//
// Every thread that works on it holds it by shared_ptr, and it never refers
// to the scan's state once the outcome is decided: the thread in Await
// returns the moment the outcome is, and readers still inside a file then
// finish on their own, with their own buffers and descriptors.
class OrderedReads {
 public:
  // Files and directories in the window at most.
  static constexpr std::size_t kFilesAhead = 256;
  static constexpr std::size_t kDirectoriesAhead = 32;
  // In the disk's order, the window is wider: the more files a sweep of the
  // disk takes in, the fewer seeks between them. What is read ahead of the
  // fold is a CRC and a length a file, never its bytes.
  static constexpr std::size_t kFilesAheadOnDisk = 16384;
  static constexpr std::size_t kDirectoriesAheadOnDisk = 256;
  // The bytes of the files located and not yet read, at most: the most a
  // sweep reads before the fold moves on.
  static constexpr std::uint64_t kBytesLocatedAhead = DiskOrder::kBytesLocatedAhead;
  // How long the files located wait for the walk to list more before they
  // are read all the same: a walk held up by its drive.
  static constexpr std::chrono::milliseconds kWalkPause{1000};
  // The files in the window at most on this plan.
  [[nodiscard]] static std::size_t FilesAhead(const ReadPlan& plan) noexcept;
  // What the window's slots take on this plan, its names and the chunks of
  // large files read ahead aside.
  [[nodiscard]] static std::size_t WindowBytes(const ReadPlan& plan) noexcept;
  // Chunks of one file read ahead of the first unfolded one, at most.
  static constexpr std::size_t kChunksAhead = ReadWindow::kChunksAhead;
  // Files the walk hands over at once, at most; it hands over what it has
  // too before it lists another directory. Each hand-over takes the lock
  // the readers take for every file and wakes one reader for so many files:
  // on a warm tree of small files, 64 at a time read about twice as fast
  // as 8, the walk being the one thread every file waits on.
  static constexpr unsigned kFilesPerHandOver = 64;
  // Files a reader claims at once, at most, where the window holds more
  // than the readers can take one at a time: it opens and reads them in a
  // row and settles them under one taking of the lock. The lock is taken
  // about once for so many small files, and so is seldom fought over: a
  // reader that finds it taken sleeps rather than spin.
  static constexpr unsigned kFilesPerClaim = 8;

  // `fold` folds a block into a CRC register; `root` is the drive's root,
  // whose mount every file must be on; at most `fileSlots` files are open at
  // once; `crc` is the register the stream continues; `count` is where
  // folded bytes count.
  OrderedReads(const ReadPlan& plan, CrcFunction fold, const FileIdentity& root, std::size_t fileSlots,
               std::uint32_t crc, std::atomic<std::int64_t>& count);
  OrderedReads(const OrderedReads&) = delete;
  OrderedReads& operator=(const OrderedReads&) = delete;
  ~OrderedReads();

  // Each file folded is reported there, in order, by the thread in Await,
  // with its hash of `hash` where one is asked, and the files it owns are
  // skipped; set before the readers start. A hash that takes a file's
  // bytes in order has each file read whole by one reader, in order, its
  // holes hashed as zeros: files are still read side by side, but a large
  // one by one reader only, and its bytes count once it is read. BLAKE3
  // is taken of a large file in pieces, one a chunk, by whoever reads it,
  // merged as the chunks fold: its chunks are read as without a hash.
  // Each reader keeps one hash for all the files it reads whole.
  // A budget, where there is one, is asked before each file the records
  // do not know is read.
  void ReportFilesTo(FileRecords* records, HashAlgorithm hash = HashAlgorithm::kNone,
                     std::shared_ptr<ReadBudget> budget = nullptr) noexcept {
    hash_ = records != nullptr ? hash : HashAlgorithm::kNone;
    policy_ = FilePolicy(root_, records, hash_, std::move(budget));
  }
  [[nodiscard]] bool GoesOnPastFailures() const noexcept { return policy_.GoesOnPastFailures(); }
  // Every read of a file's bytes keeps to `limiter`'s rate, where one is
  // given; set before the readers start.
  void LimitReadsBy(std::shared_ptr<ReadLimiter> limiter) noexcept { limiter_ = std::move(limiter); }
  // A directory the walk could not list, where the scan goes on past
  // failures: it takes its place in the stream, named by its parent's path.
  void SubmitUnreadableDirectory(const std::shared_ptr<const NameNode>& parent, std::string_view name,
                                 int error) noexcept;

  // Starts the first reader, with a buffer of its own; the others, up to
  // plan.readers, start as the window gives them work, so that a scan of a
  // few files starts no more threads than it uses. Fewer where the system
  // refuses threads or memory. Returns how many started: 0 where none could.
  static unsigned StartReaders(const std::shared_ptr<OrderedReads>& self) noexcept;
  // Readers started so far, or being started.
  [[nodiscard]] unsigned ReadersStarted() noexcept {
    const std::lock_guard lock(mutex_);
    return started_;
  }

  // Walking thread. Lists the file `name` of `directory`, the next in
  // listing order; waits while the window is full. False once the outcome
  // is decided: the walk has nothing more to do.
  bool Submit(const std::shared_ptr<const ListedDirectory>& directory, std::string_view name) noexcept;
  // The walk itself failed here (`path` relative to the root), after
  // everything submitted so far.
  void SubmitFailure(std::string_view path, int error) noexcept;
  // Hands over the files submitted and not yet in the window: the walk is
  // about to list another directory.
  void Flush() noexcept;
  // Everything is listed.
  void EndOfListing() noexcept;
  // The walk waits for the readers to close some of its directories: no
  // reader should wait for it to list more meanwhile.
  void WalkWaits(bool waiting) noexcept;
  // Raised once the outcome is decided: what the walk and readers poll.
  [[nodiscard]] std::stop_token Decided() const noexcept { return decided_.get_token(); }

  // Waits for the outcome and leaves it in `state`: the CRC register, the
  // failure, and `stop` raised on failure. Meanwhile reports the files
  // folded; once the scan fails or stops, no more.
  void Await(ScanWork& state, std::stop_source& stop) noexcept;
  // Ends the scan as stopped, at once: what the scan's stop request does.
  void Abandon() noexcept;

 private:
  using Stage = ReadWindow::Stage;
  using Outcome = ReadWindow::Outcome;
  using ChunksAhead = ReadWindow::ChunksAhead;

  // What one listed file is on the drive, beside its part in the window
  // under the same number.
  struct ListedFile {
    std::shared_ptr<const ListedDirectory> directory;
    std::string name;  // or, for a failure of the walk, the path
    // Once open: the file, which the readers of its chunks share.
    UniqueFd file;
    std::uint64_t size = 0;
    FileVersion version;  // as it was opened
    Digest digest;        // once read, where a hash is asked
  };

  // A reader's next task: to locate a file, to open it, or to read one of
  // its chunks. Copied from the window when claimed, with all its I/O
  // needs, so that the I/O is done without the lock and touches nothing of
  // the window meanwhile. The directory, name and open file it names stay
  // in their slot while the work is claimed: no file leaves the window
  // before its readers have settled with it.
  enum class Task : unsigned char { kLocate, kOpen, kChunk };
  struct Work {
    std::uint64_t file = 0;
    std::uint64_t chunk = 0;
    Task task = Task::kOpen;
    const ListedDirectory* directory = nullptr;  // kLocate, kOpen
    const std::string* name = nullptr;           // kLocate, kOpen
    Descriptor fd;                               // kChunk: the file its chunks share
    std::uint64_t size = 0;                      // kChunk: as it was opened
    ChunkMap::Chunk where{};                     // kChunk
    bool located = false;  // kOpen: opened once already, to find where it lies: its budget was asked then
  };
  // A file opened for its work, and what the policy says of it.
  struct Opening {
    ScanFile opened;
    FilePolicy::Verdict verdict;
    RangeResult read;  // once read whole, closed
    Digest digest;     // its hash, where one is asked
  };

  ListedFile& At(std::uint64_t number) noexcept { return listed_[window_.IndexOf(number)]; }
  bool HandOver() noexcept;
  void ReaderLoop(std::span<std::uint8_t> buffer, FileHash* hash) noexcept;
  bool Claim(Work& work) noexcept;
  std::size_t ClaimMore(std::span<Work> more) noexcept;
  bool ClaimOnDisk(Work& work, std::uint64_t limit) noexcept;
  Work ClaimFile(std::uint64_t number, Task task) noexcept;
  // Each called with the lock, which it lets go for the work's I/O; returns with it.
  // `hash` is the reader's own, for the files it reads whole.
  void Locate(const Work& work, std::span<std::uint8_t> buffer, FileHash* hash,
              std::unique_lock<std::mutex>& lock) noexcept;
  void Open(std::span<const Work> works, std::span<std::uint8_t> buffer, FileHash* hash,
            std::unique_lock<std::mutex>& lock) noexcept;
  void ReadOpened(std::uint64_t number, ScanFile opened, std::span<std::uint8_t> buffer, FileHash* hash,
                  std::unique_lock<std::mutex>& lock) noexcept;
  [[nodiscard]] ChunkMap MapOf(const ScanFile& opened) const noexcept;
  [[nodiscard]] bool InPieces() const noexcept { return hash_ == HashAlgorithm::kBlake3; }
  RangeResult ReadAlone(const ScanFile& opened, const ChunkMap& map, std::span<std::uint8_t> buffer, FileHash* hash,
                        Digest& digest) noexcept;
  void GiveBack(std::span<const Work> works) noexcept;
  void ReadSeveral(std::uint64_t number, ScanFile opened, ChunkMap map, std::span<std::uint8_t> buffer,
                   std::unique_lock<std::mutex>& lock) noexcept;
  void ReadChunk(const Work& work, std::span<std::uint8_t> buffer, std::unique_lock<std::mutex>& lock) noexcept;
  // Without the lock: the work's own I/O.
  Opening OpenFile(const Work& work) noexcept;
  RangeResult Read(Descriptor fd, const ChunkMap::Chunk& chunk, std::uint64_t size, std::span<std::uint8_t> buffer,
                   FileHash* hash = nullptr) noexcept;
  // With the lock: a file's end, as the I/O found it.
  void SettleUnread(std::uint64_t number, const Opening& opening) noexcept;
  void SettleRead(std::uint64_t number, const RangeResult& result, const FileIdentity& identity,
                  const Digest& digest) noexcept;
  void FileClosed() noexcept;
  void Observe(const RangeResult& read) noexcept;
  void Advance() noexcept;
  void Decide(Outcome outcome) noexcept;
  void WakeReaders(std::uint64_t wanted) noexcept;
  bool StartReader() noexcept;
  // Starts the readers WakeReaders found lacking; called with the lock,
  // starts them without it, and returns without it.
  void StartWanted(std::unique_lock<std::mutex>& lock) noexcept;
  void WakeReadersForListed() noexcept;

  const std::uint64_t chunkSize_;
  const bool byDiskPlace_;  // files are read in the order they lie on the disk
  const CrcFunction fold_;
  const FileIdentity root_;
  const bool adviseChunks_;
  FilePolicy policy_;                          // what becomes of each file listed, as in the walk that reads alone
  HashAlgorithm hash_ = HashAlgorithm::kNone;  // taken of each file, in order, where records hear of it
  const std::size_t readSize_;                 // each reader's buffer, at least a block
  const bool pastCache_;                       // files read from the device, where their file system allows
  const bool readSmallAhead_;                  // small files not in memory read ahead, from the device
  std::atomic<bool> readFromCache_{false};     // some file could only be read through the cache
  std::shared_ptr<ReadLimiter> limiter_;       // the rate reads keep to, if any
  const unsigned readers_;
  std::weak_ptr<OrderedReads> self_;  // what each reader started later holds
  std::stop_source decided_;
  const std::stop_token decidedToken_;  // what readers poll between blocks
  RecordBatches batches_;

  // A few files submitted and not yet in the window: the walking thread's own.
  struct Submitted {
    std::shared_ptr<const ListedDirectory> directory;
    std::string name;          // or, for a failure of the walk, the path
    int error = 0;             // the walk's failure there
    bool isDirectory = false;  // a directory it could not list, where the scan goes on
  };
  std::array<Submitted, kFilesPerHandOver> submitted_;
  std::size_t submittedCount_ = 0;

  std::mutex mutex_;
  std::condition_variable workAvailable_;
  std::condition_variable walkerWake_;
  ReadWindow window_;               // which file is claimed, folded and decides, in listing order
  std::vector<ListedFile> listed_;  // what each file of the window is on the drive
  FileSlots fileSlots_;
  ReaderWidth width_;
  unsigned idle_ = 0;
  unsigned busy_ = 0;
  unsigned started_ = 0;   // readers started, or being started
  unsigned toStart_ = 0;   // readers wanted and not yet being started
  bool startable_ = true;  // no start has failed yet
  DiskOrder disk_;         // in the disk's order: which phase, the files located, and the sweep
  bool walkerWaiting_ = false;
  // The scan's count: never touched once the outcome is decided.
  std::atomic<std::int64_t>& count_;
};

}  // namespace pelorin
