#include "walker.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <new>
#include <string>
#include <utility>

#include "file_reader.h"
#include "file_records.h"
#include "range_reader.h"

namespace pelorin {

namespace {

// Directories listed straight from the kernel at once. Deeper trees keep the
// rest of their outer listings in memory instead of holding a descriptor per
// level, so depth never exhausts the descriptor limit.
constexpr std::size_t kMaxOpenDirectories = 64;

[[nodiscard]] bool IsOpen(const UniqueFd& fd) noexcept { return fd.Valid(); }
[[nodiscard]] bool IsOpen(const ScanFile& file) noexcept { return file.fd.Valid(); }
[[nodiscard]] bool OutOfDescriptors(int error) noexcept { return error == EMFILE || error == ENFILE; }

}  // namespace

// Opens within the walk's share. Where the process is out of descriptors
// all the same (others in it hold more than was left for them), frees what
// the walk can and tries again.
template <typename Open>
std::invoke_result_t<Open> Walker::WithDescriptorRoom(Open open) {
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

void Walker::Run(UniqueFd root, const FileIdentity& id) noexcept {
  try {
    Walk(std::move(root), id);
  } catch (const std::bad_alloc&) {
    Fail(ENOMEM);
  }
}

void Walker::Walk(UniqueFd root, const FileIdentity& id) {
  root_ = id;
  if (!readers_) {
    policy_ = FilePolicy(id, state_->records, state_->hash, state_->budget);
    hash_ = MakeFileHash(state_->hash);  // none to be had fails each file, as it comes
  }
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
      if (stack_.size() > 1 && top.ListingError() != 0) {
        NotListed(top.path->parent, top.path->name, top.ListingError());
      }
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

// Ends the walk as failed, and records where (relative to the root: the
// directories of the first `levels` frames, then `name`) and why. With
// readers, the failure takes its place after the files queued before it:
// a failure among those comes first in the listing.
void Walker::Fail(int error, std::string_view name, std::size_t levels) noexcept {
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

bool Walker::Push(UniqueFd fd, const FileIdentity& id, std::shared_ptr<const NameNode> path) {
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

void Walker::Descend(const char* name) {
  if (readers_) readers_->Flush();
  const Descriptor parentFd = stack_.back().Fd();
  // Look before opening: a mount point is another drive, and merely
  // opening an automount trigger would mount it.
  const std::optional<FileIdentity> listed = IdentifyAt(parentFd, name);
  if (!listed) {
    // Gone since it was listed: skipped. One that is there but cannot be
    // looked at (Windows opens a directory to look at it) cannot be listed.
    const int error = errno;
    if (error == ENOENT) return;
    NotListed(stack_.back().path, name, error);
    return;
  }
  if (!listed->isDirectory || !listed->SameMount(root_)) return;

  if (stack_.size() - firstOpen_ >= kMaxOpenDirectories) SpillOldest();
  UniqueFd fd = WithDescriptorRoom([&] { return OpenDirectoryAt(parentFd, name); });
  if (!fd && OutOfDescriptors(errno)) {
    Fail(errno, name);  // nothing left to free: say so rather than skip in silence
    return;
  }
  if (!fd) {  // cannot be listed: skipped, or named where the scan goes on
    NotListed(stack_.back().path, name, errno);
    return;
  }
  // Swapped since we looked (for a symlink, another mount...): skipped.
  const std::optional<FileIdentity> opened = IdentifyFd(fd.Get());
  if (!opened || !opened->SameObject(*listed) || !opened->SameMount(root_)) return;
  Push(std::move(fd), *opened, std::make_shared<const NameNode>(NameNode{stack_.back().path, name}));
}

// Keeps the walk within its share of descriptors before it opens `wanted`
// more. False where nothing more can be freed (the share is smaller than
// the walk needs) or the scan ended meanwhile; the open is tried anyway.
bool Walker::MakeRoom(std::size_t wanted) {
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
bool Walker::FreeOne() {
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

bool Walker::ReleaseOuterDirectories() noexcept {
  bool released = false;
  for (std::size_t i = 0; i + 1 < stack_.size(); ++i) {
    released = released || stack_[i].forReaders != nullptr;
    stack_[i].forReaders.reset();
  }
  return released;
}

// Moves the outermost live listing into memory and closes its directory.
// The innermost frame is never spilled.
bool Walker::SpillOldest() {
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

void Walker::Pop() {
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
UniqueFd Walker::ReopenByNames(std::size_t index, int& error) {
  UniqueFd fd = WithDescriptorRoom([&] { return OpenDirectoryAt(rootFd_.Get(), "."); });
  for (std::size_t i = 1; fd && i <= index; ++i) {
    fd = WithDescriptorRoom([&] { return OpenDirectoryAt(fd.Get(), stack_[i].path->name.c_str()); });
    const std::optional<FileIdentity> id = fd ? IdentifyFd(fd.Get()) : std::nullopt;
    if (fd && (!id || !id->SameObject(stack_[i].identity) || !id->SameMount(root_))) return {};
  }
  if (!fd) error = errno;
  return fd;
}

void Walker::ReadFile(Descriptor dirFd, const char* name) {
  if (readers_) {
    QueueFile(name);
    return;
  }
  const ScanFile file = WithDescriptorRoom([&] { return OpenFileForScan(dirFd, name, pastCache_); });
  const int openError = file.fd ? 0 : errno;
  if (file.throughCache) state_->readFromCache.store(true, std::memory_order_relaxed);
  FilePolicy::Verdict verdict = policy_.Opened(file, openError);
  if (verdict.fate == FilePolicy::Fate::kRead && policy_.AsksRecords())
    verdict = policy_.Recorded(stack_.back().path, name, file.identity, Stopped(), filesAsked_++);
  const std::uint64_t size = file.identity.size;
  switch (verdict.fate) {
    case FilePolicy::Fate::kSkip:
      return;
    case FilePolicy::Fate::kRefused:  // the budget is spent: the walk ends before it
      stopSource_->request_stop();
      return;
    case FilePolicy::Fate::kFailed:
      // Out of descriptors with nothing left to free: the walk's own failure.
      if (policy_.PassesOver(verdict.error, OutOfDescriptors(verdict.error))) {
        Unreadable(stack_.back().path, name, false, verdict.error);
      } else {
        Fail(verdict.error, name);
      }
      return;
    case FilePolicy::Fate::kKnown:  // folded in its place as it was
      state_->crc = FilePolicy::Fold(state_->crc ^ kCrcPreset, verdict.crc, size) ^ kCrcPreset;
      state_->byteCount.fetch_add(static_cast<std::int64_t>(size), std::memory_order_relaxed);
      state_->records->FileReadAs(stack_.back().path, name, size, verdict.crc, verdict.digest,
                                  VersionOf(file.identity));
      return;
    case FilePolicy::Fate::kRead:
      break;
  }
  if (!policy_.AsksRecords()) {
    // Nothing hears of the file alone: folded straight into the stream.
    const RangeResult read = ReadWholeFile(file.fd.Get(), file.identity, state_->crc, fold_, state_->readBuffer, stop_,
                                           &state_->byteCount, nullptr, false, state_->limiter.get());
    if (read.throughCache) state_->readFromCache.store(true, std::memory_order_relaxed);
    state_->crc = read.crc;
    if (read.error != 0) Fail(read.error, name);
    return;
  }
  // The file's own CRC (and hash, where one is asked) first, for its
  // record, then into the stream.
  Digest digest;
  const RangeResult read =
      ReadWholeFileHashed(file.fd.Get(), file.identity, kCrcPreset, fold_, state_->hash, hash_.get(),
                          state_->readBuffer, stop_, &state_->byteCount, false, digest, state_->limiter.get());
  if (read.throughCache) state_->readFromCache.store(true, std::memory_order_relaxed);
  const std::uint32_t crc = read.crc ^ kCrcPreset;
  if (policy_.PassesOver(read.error, false)) {
    Unreadable(stack_.back().path, name, false, read.error);
    return;
  }
  state_->crc = FilePolicy::Fold(state_->crc ^ kCrcPreset, crc, read.length) ^ kCrcPreset;
  if (read.error != 0) {
    Fail(read.error, name);
  } else if (policy_.Records(read.error, read.stopped, false)) {
    state_->records->FileReadAs(stack_.back().path, name, read.length, crc, digest, VersionOf(file.identity));
  }
}

// A directory (or, where the walk reads files itself, a file) that
// cannot be read, where the scan goes on past such: named in its place
// in the stream.
void Walker::Unreadable(const std::shared_ptr<const NameNode>& directory, std::string_view name, bool isDirectory,
                        int error) {
  if (readers_) {
    readers_->SubmitUnreadableDirectory(directory, name, error);
  } else {
    state_->records->Unreadable(directory, name, isDirectory, error);
  }
}

void Walker::Skipped(const std::shared_ptr<const NameNode>& directory, std::string_view name, int error) noexcept {
  if (skipped_) skipped_->Unreadable(directory, name, true, error);
}

void Walker::NotListed(const std::shared_ptr<const NameNode>& directory, std::string_view name, int error) {
  if (GoesOn()) {
    Unreadable(directory, name, true, error);
  } else {
    Skipped(directory, name, error);
  }
}

void Walker::QueueFile(const char* name) {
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

}  // namespace pelorin
