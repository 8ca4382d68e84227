#include "volume_walker.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <deque>
#include <new>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "crc32.h"
#include "descriptor_budget.h"
#include "descriptor_count.h"
#include "descriptor_limit.h"
#include "detached_thread.h"
#include "device_kind.h"
#include "directory_stream.h"
#include "exclusions.h"
#include "file_identity.h"
#include "file_reader.h"
#include "file_records.h"
#include "name_path.h"
#include "ordered_reads.h"
#include "range_reader.h"
#include "spilled_listing.h"

namespace pelorin {

namespace {

// Directories listed straight from the kernel at once. Deeper trees keep the
// rest of their outer listings in memory instead of holding a descriptor per
// level, so depth never exhausts the descriptor limit.
constexpr std::size_t kMaxOpenDirectories = 64;

struct Frame {
  DirectoryStream listing;  // live listing while not spilled, or sorted and still open
  UniqueFd fd;              // the directory once its listing is spilled and it is opened again
  FileIdentity identity;
  // Its name and its parents': the way back from the root.
  std::shared_ptr<const NameNode> path;
  std::optional<SpilledListing> spilled;  // the unread rest in memory: spilled, or sorted
  int listingError = 0;                   // why reading it into memory ended early
  // The readers' own descriptor of it, once a file of it is queued.
  std::shared_ptr<const ListedDirectory> forReaders;

  [[nodiscard]] Descriptor Fd() const noexcept { return fd ? fd.Get() : listing.Fd(); }
  bool Next(DirectoryEntry& entry) { return spilled ? spilled->Next(entry) : listing.Next(entry); }
  [[nodiscard]] int ListingError() const noexcept { return spilled ? listingError : listing.Error(); }
};

[[nodiscard]] bool IsOpen(const UniqueFd& fd) noexcept { return fd.Valid(); }
[[nodiscard]] bool IsOpen(const ScanFile& file) noexcept { return file.fd.Valid(); }
[[nodiscard]] bool OutOfDescriptors(int error) noexcept { return error == EMFILE || error == ENFILE; }

// Walks one drive depth-first in listing order. It lists each file into the
// ordered read core and reports its own failures there too, in order; or,
// where no reader could be started, reads each file itself, into the
// scan's state.
class Walker {
 public:
  // No reader: the walk reads every file on this thread.
  Walker(TScanState& state, std::stop_source& stop, CrcFunction fold, std::size_t descriptors, bool pastCache)
      : state_(&state),
        stopSource_(&stop),
        stop_(stop.get_token()),
        fold_(fold),
        limit_(descriptors),
        byName_(state.order == ListingOrder::kName),
        goesOn_(state.records != nullptr && state.records->GoesOnPastFailures()),
        pastCache_(pastCache),
        exclusions_(state.exclusions) {}
  // With readers: the walk lists the files to `readers`, and holds at most
  // `descriptors`, the readers' copies of its directories included.
  Walker(std::shared_ptr<OrderedReads> readers, std::size_t descriptors, ListingOrder order,
         std::shared_ptr<const Exclusions> exclusions)
      : stop_(readers->Decided()),
        limit_(descriptors),
        byName_(order == ListingOrder::kName),
        goesOn_(readers->GoesOnPastFailures()),
        exclusions_(std::move(exclusions)),
        readers_(std::move(readers)),
        duplicates_(std::make_shared<DescriptorCount>()) {}
  Walker(const Walker&) = delete;
  Walker& operator=(const Walker&) = delete;
  // Innermost first: a frame's path is shared with the frames below it.
  ~Walker() {
    while (!stack_.empty()) stack_.pop_back();
  }

  // Out of memory ends the scan as a read error, like any other failure to
  // read what was meant to be read: never a crash, never a partial result.
  void Run(UniqueFd root, const FileIdentity& id) noexcept {
    try {
      Walk(std::move(root), id);
    } catch (const std::bad_alloc&) {
      Fail(ENOMEM);
    }
  }

 private:
  void Walk(UniqueFd root, const FileIdentity& id) {
    root_ = id;
    // Kept for finding the way back from the root when ".." fails.
    rootFd_ = OpenDirectoryAt(root.Get(), ".");
    if (!rootFd_ || !Push(std::move(root), id, std::make_shared<const NameNode>())) {
      Fail(errno);
      return;
    }

    bool rootListed = false;
    DirectoryEntry entry{};
    while (!stack_.empty()) {
      Frame& top = stack_.back();
      if (!top.Next(entry)) {
        if (stack_.size() == 1 && !rootListed && top.ListingError() != 0) Fail(top.ListingError());
        // Listed only in part: what it holds past the failure is unseen.
        if (stack_.size() > 1 && top.ListingError() != 0 && GoesOn())
          Unreadable(top.path->parent, top.path->name, true, top.ListingError());
        Pop();
        continue;
      }
      rootListed = true;
      if (Stopped()) break;
      // Left out: never read, and a directory never entered.
      if (exclusions_ && entry.kind != EntryKind::kOther &&
          exclusions_->Excludes(top.path.get(), entry.name, entry.kind == EntryKind::kDirectory))
        continue;
      switch (entry.kind) {
        case EntryKind::kDirectory:
          Descend(entry.name.data());
          break;
        case EntryKind::kFile:
          ReadFile(top.Fd(), entry.name.data());
          break;
        case EntryKind::kOther:
          break;
      }
    }
  }

  [[nodiscard]] bool Stopped() const noexcept { return failed_ || stop_.stop_requested(); }

  // Ends the walk as failed, and records where (relative to the root: the
  // directories of the first `levels` frames, then `name`) and why. With
  // readers, the failure takes its place after the files queued before it:
  // a failure among those comes first in the listing.
  void Fail(int error, std::string_view name = {}, std::size_t levels = SIZE_MAX) noexcept {
    std::string path;
    try {
      const std::size_t depth = std::min(levels, stack_.size());
      path = PathOf(depth > 0 ? stack_[depth - 1].path.get() : nullptr, name);
    } catch (const std::bad_alloc&) {
      path.clear();
    }
    failed_ = true;
    if (readers_) {
      readers_->SubmitFailure(path, error);
      return;
    }
    if (!state_->readError) {
      state_->errorCode = error;
      state_->errorPath = std::move(path);
    }
    state_->readError = true;
    stopSource_->request_stop();
  }

  bool Push(UniqueFd fd, const FileIdentity& id, std::shared_ptr<const NameNode> path) {
    Frame frame;
    frame.listing = DirectoryStream(std::move(fd));
    if (!frame.listing.Valid()) {
      if (frame.listing.Error() == ENOMEM) throw std::bad_alloc();
      return false;
    }
    frame.identity = id;
    frame.path = std::move(path);
    if (byName_) {
      // The whole listing first, then in order; the directory stays open.
      frame.spilled.emplace();
      DirectoryEntry entry{};
      while (frame.listing.Next(entry)) frame.spilled->Add(entry);
      frame.listingError = frame.listing.Error();
      frame.spilled->SortByName();
    }
    stack_.push_back(std::move(frame));
    return true;
  }

  void Descend(const char* name) {
    if (readers_) readers_->Flush();
    const Descriptor parentFd = stack_.back().Fd();
    // Look before opening: a mount point is another drive, and merely
    // opening an automount trigger would mount it.
    const std::optional<FileIdentity> listed = IdentifyAt(parentFd, name);
    if (!listed || !listed->isDirectory || !listed->SameMount(root_)) return;

    if (stack_.size() - firstOpen_ >= kMaxOpenDirectories) SpillOldest();
    UniqueFd fd = WithDescriptorRoom([&] { return OpenDirectoryAt(parentFd, name); });
    if (!fd && OutOfDescriptors(errno)) {
      Fail(errno, name);  // nothing left to free: say so rather than skip in silence
      return;
    }
    if (!fd) {  // cannot be listed: skipped, or named where the scan goes on
      if (GoesOn()) Unreadable(stack_.back().path, name, true, errno);
      return;
    }
    // Swapped since we looked (for a symlink, another mount...): skipped.
    const std::optional<FileIdentity> opened = IdentifyFd(fd.Get());
    if (!opened || !opened->SameObject(*listed) || !opened->SameMount(root_)) return;
    Push(std::move(fd), *opened, std::make_shared<const NameNode>(NameNode{stack_.back().path, name}));
  }

  // The descriptors the walk holds itself: the root's and the open listings'.
  [[nodiscard]] std::size_t OwnDescriptors() const noexcept { return 1 + (stack_.size() - firstOpen_); }
  [[nodiscard]] std::size_t ReadersDirectories() const noexcept { return duplicates_ ? duplicates_->Held() : 0; }

  // Keeps the walk within its share of descriptors before it opens `wanted`
  // more. False where nothing more can be freed (the share is smaller than
  // the walk needs) or the scan ended meanwhile; the open is tried anyway.
  bool MakeRoom(std::size_t wanted) {
    while (OwnDescriptors() + ReadersDirectories() + wanted > limit_) {
      if (!FreeOne()) return false;
    }
    return true;
  }

  // Frees one descriptor of the walk's share, or waits until one is: first
  // the readers' copies of outer directories, which the walk takes again
  // when it lists files there; then outer listings, moved into memory;
  // then the readers' copies of directories whose files are still queued,
  // closed as they are folded.
  bool FreeOne() {
    if (ReleaseOuterDirectories()) return true;
    if (SpillOldest()) return true;
    if (!readers_) return false;
    const std::size_t held = ReadersDirectories();
    const std::size_t pinned = stack_.back().forReaders ? 1 : 0;  // the top's, still in use
    if (held <= pinned) return false;
    // The readers are told, so that none waits for the walk meanwhile.
    readers_->WalkWaits(true);
    const bool freed = duplicates_->WaitBelow(held, stop_);
    readers_->WalkWaits(false);
    return freed;
  }

  bool ReleaseOuterDirectories() noexcept {
    bool released = false;
    for (std::size_t i = 0; i + 1 < stack_.size(); ++i) {
      released = released || stack_[i].forReaders != nullptr;
      stack_[i].forReaders.reset();
    }
    return released;
  }

  // Opens within the walk's share. Where the process is out of descriptors
  // all the same (others in it hold more than was left for them), frees what
  // the walk can and tries again.
  template <typename Open>
  std::invoke_result_t<Open> WithDescriptorRoom(Open open) {
    MakeRoom(1);
    auto opened = open();
    while (!IsOpen(opened) && OutOfDescriptors(errno)) {
      const int error = errno;
      if (Stopped() || !FreeOne()) {
        errno = error;
        break;
      }
      opened = open();
    }
    return opened;
  }

  // Moves the outermost live listing into memory and closes its directory.
  // The innermost frame is never spilled.
  bool SpillOldest() {
    if (firstOpen_ + 1 >= stack_.size()) return false;
    Frame& frame = stack_[firstOpen_++];
    if (!frame.spilled) {
      frame.spilled.emplace();
      DirectoryEntry entry{};
      while (frame.listing.Next(entry)) frame.spilled->Add(entry);
    }
    frame.listing.Close();
    frame.fd.Reset();
    frame.forReaders.reset();
    return true;
  }

  void Pop() {
    if (stack_.size() >= 2 && firstOpen_ == stack_.size() - 1) {
      // The parent was closed to save descriptors: reach it again through
      // "..", or, where the child was moved to another parent meanwhile,
      // through the names from the root, each checked to be the directory
      // it was. Where neither leads back, the rest of the drive cannot be
      // read: a failure, never a quiet result.
      const std::size_t parentIndex = stack_.size() - 2;
      Frame& parent = stack_[parentIndex];
      MakeRoom(2);  // ".." or the way from the root, two at a time
      UniqueFd fd = WithDescriptorRoom([&] { return OpenDirectoryAt(stack_.back().Fd(), ".."); });
      int error = fd ? 0 : errno;
      const std::optional<FileIdentity> id = fd ? IdentifyFd(fd.Get()) : std::nullopt;
      if (!id || !id->SameObject(parent.identity)) {
        fd.Reset();
        fd = ReopenByNames(parentIndex, error);
      }
      if (fd) {
        parent.fd = std::move(fd);
        --firstOpen_;
      } else {
        Fail(OutOfDescriptors(error) ? error : ENOENT, {}, parentIndex + 1);
      }
    }
    stack_.pop_back();
    if (firstOpen_ > stack_.size()) firstOpen_ = stack_.size();
  }

  // The directory of frame `index` through the names from the root, each
  // checked to be the directory it was; sets `error` where an open failed.
  UniqueFd ReopenByNames(std::size_t index, int& error) {
    UniqueFd fd = WithDescriptorRoom([&] { return OpenDirectoryAt(rootFd_.Get(), "."); });
    for (std::size_t i = 1; fd && i <= index; ++i) {
      fd = WithDescriptorRoom([&] { return OpenDirectoryAt(fd.Get(), stack_[i].path->name.c_str()); });
      const std::optional<FileIdentity> id = fd ? IdentifyFd(fd.Get()) : std::nullopt;
      if (fd && (!id || !id->SameObject(stack_[i].identity) || !id->SameMount(root_))) return {};
    }
    if (!fd) error = errno;
    return fd;
  }

  void ReadFile(Descriptor dirFd, const char* name) {
    if (readers_) {
      QueueFile(name);
      return;
    }
    const ScanFile file = WithDescriptorRoom([&] { return OpenFileForScan(dirFd, name, pastCache_); });
    if (file.throughCache) state_->readFromCache.store(true, std::memory_order_relaxed);
    if (!file.fd) {
      if (file.notAFile) return;
      if (GoesOn() && !OutOfDescriptors(errno)) {
        Unreadable(stack_.back().path, name, false, errno);
      } else {
        Fail(errno, name);
      }
      return;
    }
    // A file bind-mounted from elsewhere belongs to another drive.
    if (!file.identity.SameMount(root_)) return;
    if (state_->records != nullptr && state_->records->IsOwnFile(file.identity)) return;
    if (state_->records != nullptr && !Stopped()) {
      // Read before a run was interrupted, and unchanged since: folded in
      // its place as it was.
      const std::uint64_t size = file.identity.size;
      if (const std::optional<std::uint32_t> known =
              state_->records->KnownCrc(stack_.back().path, name, size, file.identity.modifiedNs)) {
        state_->crc = CombineCrc(state_->crc ^ kCrcPreset, *known, size) ^ kCrcPreset;
        state_->byteCount.fetch_add(static_cast<std::int64_t>(size), std::memory_order_relaxed);
        state_->records->FileRead(stack_.back().path, name, size, *known, file.identity.modifiedNs);
        return;
      }
    }
    if (state_->records == nullptr) {
      const RangeResult read = ReadWholeFile(file.fd.Get(), file.identity, state_->crc, fold_, state_->readBuffer,
                                             stop_, &state_->byteCount);
      state_->crc = read.crc;
      if (read.error != 0) Fail(read.error, name);
      return;
    }
    // The file's own CRC first, for its record, then into the stream.
    const RangeResult read =
        ReadWholeFile(file.fd.Get(), file.identity, kCrcPreset, fold_, state_->readBuffer, stop_, &state_->byteCount);
    state_->crc = CombineCrc(state_->crc ^ kCrcPreset, read.crc ^ kCrcPreset, read.length) ^ kCrcPreset;
    if (read.error != 0 && GoesOn()) {
      Unreadable(stack_.back().path, name, false, read.error);
    } else if (read.error != 0) {
      Fail(read.error, name);
    } else if (!read.stopped) {
      state_->records->FileRead(stack_.back().path, name, read.length, read.crc ^ kCrcPreset, file.identity.modifiedNs);
    }
  }

  [[nodiscard]] bool GoesOn() const noexcept { return goesOn_; }

  // A directory (or, where the walk reads files itself, a file) that
  // cannot be read, where the scan goes on past such: named in its place
  // in the stream.
  void Unreadable(const std::shared_ptr<const NameNode>& directory, std::string_view name, bool isDirectory,
                  int error) {
    if (readers_) {
      readers_->SubmitUnreadableDirectory(directory, name, error);
    } else {
      state_->records->Unreadable(directory, name, isDirectory, error);
    }
  }

  void QueueFile(const char* name) {
    Frame& top = stack_.back();
    if (!top.forReaders) {
      UniqueFd fd = WithDescriptorRoom([&] { return DuplicateFd(top.Fd()); });
      if (!fd) {
        Fail(errno, name);
        return;
      }
      top.forReaders = std::make_shared<const ListedDirectory>(std::move(fd), top.path, duplicates_);
    }
    if (!readers_->Submit(top.forReaders, name)) failed_ = true;  // decided: nothing more is needed
  }

  // No reader: the scan's state, and its stop request, raised on failure.
  TScanState* state_ = nullptr;
  std::stop_source* stopSource_ = nullptr;
  // What ends the walk early: the stop request, or with readers, the
  // outcome decided.
  std::stop_token stop_;
  CrcFunction fold_ = nullptr;
  // The descriptors the walk may hold at once.
  std::size_t limit_;
  bool byName_ = false;
  bool goesOn_ = false;     // past what cannot be read, naming it
  bool pastCache_ = false;  // files read from the device, where their file system allows
  bool failed_ = false;
  FileIdentity root_;
  UniqueFd rootFd_;
  std::deque<Frame> stack_;
  // Frames below this index hold no descriptor; the others all hold one.
  std::size_t firstOpen_ = 0;
  std::shared_ptr<const Exclusions> exclusions_;
  std::shared_ptr<OrderedReads> readers_;
  std::shared_ptr<DescriptorCount> duplicates_;  // the readers' copies of directories
};

// Fails a scan that never got to walk: the root itself is the failure.
void FailAtRoot(TScanState& state, std::stop_source& stop, int error) {
  state.readError = true;
  state.errorCode = error;
  state.errorPath.clear();
  state.errorPath.push_back('.');  // assigning "." trips a false -Wrestrict in GCC 12
  stop.request_stop();
}

// The walk runs on a thread of its own and the readers on theirs, so that
// the outcome, once decided, waits on neither the walk nor any reader: this
// thread only awaits it. False, with `root` as it was, where the threads
// cannot be had: the caller then reads on this thread.
bool ScanWithReaders(UniqueFd& root, const FileIdentity& id, TScanState& state, std::stop_source& stop,
                     const ReadPlan& plan, CrcFunction fold, const DescriptorBudget& budget) noexcept {
  struct Walk {
    UniqueFd root;
    FileIdentity id;
    std::shared_ptr<OrderedReads> readers;
    std::size_t descriptors = 0;
    ListingOrder order = ListingOrder::kListing;
    std::shared_ptr<const Exclusions> exclusions;
  };
  std::shared_ptr<Walk> walk;
  try {
    walk = std::make_shared<Walk>(Walk{{}, id, nullptr, budget.walk, state.order, state.exclusions});
    walk->readers = std::make_shared<OrderedReads>(plan, fold, id, budget.files, state.crc, state.byteCount);
    walk->readers->ReportFilesTo(state.records);
  } catch (const std::bad_alloc&) {
    return false;
  }
  // From here a stop request ends the scan at once, whatever waits.
  const std::stop_callback onStop(stop.get_token(), [readers = walk->readers.get()] { readers->Abandon(); });
  if (OrderedReads::StartReaders(walk->readers) == 0) {
    walk->readers->Abandon();
    return false;
  }
  walk->root = std::move(root);
  const bool walking = StartDetached([walk] {
    try {
      // Everything the walk holds is closed before the listing ends: a
      // finished scan leaves no descriptor open.
      Walker(walk->readers, walk->descriptors, walk->order, walk->exclusions).Run(std::move(walk->root), walk->id);
    } catch (...) {
      walk->readers->SubmitFailure({}, ENOMEM);
    }
    walk->readers->EndOfListing();
  });
  if (!walking) {  // never started: the root is still there to walk here
    walk->readers->Abandon();
    root = std::move(walk->root);
    return false;
  }
  walk->readers->Await(state, stop);
  return true;
}

// `openError`: why the root could not be opened, where it could not.
void Scan(UniqueFd root, int openError, TScanState& state, std::stop_source& stop, const ReadPlan& plan,
          CrcFunction fold) {
  // A root that is gone, replaced or not a directory has nothing to show:
  // that is a failure, not an empty drive.
  if (!root) {
    FailAtRoot(state, stop, openError != 0 ? openError : ENOENT);
    return;
  }
  const std::optional<FileIdentity> id = IdentifyFd(root.Get());
  if (!id || !id->isDirectory) {
    FailAtRoot(state, stop, id ? ENOTDIR : ENOENT);
    return;
  }
  // Memory is all there is to read: said so, as for any file system that
  // cannot be read past its cache.
  const bool inMemory = !state.throughCache && KeepsFilesInMemory(root.Get());
  if (inMemory) state.readFromCache.store(true, std::memory_order_relaxed);
  ReadPlan drivePlan = plan;
  drivePlan.pastCache = false;
  if (!state.throughCache && !inMemory) drivePlan = PastCache(drivePlan);
  // Whatever the plan, no read-ahead hint where each would hold a thread
  // of the process or server answering the reads.
  drivePlan.adviseChunks = drivePlan.adviseChunks && ReadHintsHelp(root.Get());
  const DescriptorBudget budget = SplitDescriptors(DescriptorsLeft(), drivePlan.readers);
  if (budget.files > 0 && ScanWithReaders(root, *id, state, stop, drivePlan, fold, budget)) return;
  try {
    Walker(state, stop, fold, budget.walk + budget.files, drivePlan.pastCache).Run(std::move(root), *id);
  } catch (const std::bad_alloc&) {
    FailAtRoot(state, stop, ENOMEM);
  }
}

}  // namespace

ReadPlan PlanForDrive(Descriptor root) {
  return PlanFor(root != kNoDescriptor ? DeviceKindOf(root) : DeviceKind::kUnknown);
}

// A root that could not be opened says why through errno, which is read
// first of all, before anything else can change it.
void ScanFolder(UniqueFd root, TScanState& state, std::stop_source& stopRequested) {
  const int openError = root ? 0 : errno;
  const ReadPlan plan = PlanForDrive(root.Get());
  Scan(std::move(root), openError, state, stopRequested, plan, &UpdateCrc);
}

void ScanFolder(UniqueFd root, TScanState& state, std::stop_source& stopRequested, const ReadPlan& plan) {
  const int openError = root ? 0 : errno;
  Scan(std::move(root), openError, state, stopRequested, plan, &UpdateCrc);
}

void ReadFolderWithoutCrc(UniqueFd root, TScanState& state, std::stop_source& stopRequested, const ReadPlan& plan) {
  const int openError = root ? 0 : errno;
  Scan(std::move(root), openError, state, stopRequested, plan, &SkipCrc);
}

}  // namespace pelorin
