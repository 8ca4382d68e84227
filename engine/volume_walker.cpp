#include "volume_walker.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <deque>
#include <new>
#include <optional>
#include <string>
#include <type_traits>

#include "crc32.h"
#include "device_kind.h"
#include "directory_stream.h"
#include "file_identity.h"
#include "file_reader.h"
#include "name_path.h"
#include "piece_reader.h"
#include "read_ahead.h"

namespace pelorin {

namespace {

// Directories listed straight from the kernel at once. Deeper trees keep the
// rest of their outer listings in memory instead of holding a descriptor per
// level, so depth never exhausts the descriptor limit.
constexpr std::size_t kMaxOpenDirectories = 64;

// The unread rest of a listing, packed as kind, name, NUL.
class SpilledListing {
 public:
  void Add(const DirectoryEntry& entry) {
    packed_.push_back(static_cast<char>(entry.kind));
    packed_.append(entry.name);
    packed_.push_back('\0');
  }
  bool Next(DirectoryEntry& entry) noexcept {
    if (position_ >= packed_.size()) return false;
    entry.kind = static_cast<EntryKind>(packed_[position_]);
    entry.name = std::string_view(packed_.c_str() + position_ + 1);
    position_ += entry.name.size() + 2;
    return true;
  }
  void Clear() noexcept {
    packed_.clear();
    position_ = 0;
  }

 private:
  std::string packed_;
  std::size_t position_ = 0;
};

struct Frame {
  DirectoryStream listing;  // live listing while not spilled
  UniqueFd fd;              // the directory once its listing is spilled
  FileIdentity identity;
  // Its name and its parents': the way back from the root.
  std::shared_ptr<const NameNode> path;
  std::optional<SpilledListing> spilled;
  // The readers' own descriptor of it, once a file of it is queued.
  std::shared_ptr<const PieceDirectory> forReaders;

  [[nodiscard]] Descriptor Fd() const noexcept { return spilled ? fd.Get() : listing.Fd(); }
  bool Next(DirectoryEntry& entry) { return spilled ? spilled->Next(entry) : listing.Next(entry); }
  [[nodiscard]] int ListingError() const noexcept { return spilled ? 0 : listing.Error(); }
};

[[nodiscard]] bool IsOpen(const UniqueFd& fd) noexcept { return fd.Valid(); }
[[nodiscard]] bool IsOpen(const ScanFile& file) noexcept { return file.fd.Valid(); }

class Walker {
 public:
  Walker(TScanState& state, std::atomic<bool>& stop, const ReadPlan& plan, CrcFunction fold)
      : state_(state), stop_(stop), plan_(plan), fold_(fold) {}
  Walker(const Walker&) = delete;
  Walker& operator=(const Walker&) = delete;
  // Innermost first: a frame's path is shared with the frames below it.
  ~Walker() {
    readers_.reset();
    while (!stack_.empty()) stack_.pop_back();
  }

  // Out of memory ends the scan as a read error, like any other failure to
  // read what was meant to be read: never a crash, never a partial result.
  void Run(UniqueFd root) {
    try {
      Walk(std::move(root));
    } catch (const std::bad_alloc&) {
      Fail(ENOMEM);
    }
    if (readers_) {
      readers_->Drain();
      state_.crc = readers_->Register();
      readers_.reset();
    }
  }

 private:
  // A root that is gone, replaced or cannot be listed has nothing to show:
  // that is a failure, not an empty drive.
  void Walk(UniqueFd root) {
    const std::optional<FileIdentity> id = root ? IdentifyFd(root.Get()) : std::nullopt;
    if (!id || !id->isDirectory) {
      Fail(id ? ENOTDIR : ENOENT);
      return;
    }
    root_ = *id;
    // Kept for finding the way back from the root when ".." fails.
    rootFd_ = OpenDirectoryAt(root.Get(), ".");
    if (!rootFd_ || !Push(std::move(root), *id, std::make_shared<const NameNode>())) {
      Fail(errno);
      return;
    }
    if (plan_.readers > 1) {
      readers_ =
          std::make_unique<ReadAhead>(state_, stop_, plan_, fold_, root_, [this](Descriptor dirFd, const char* name) {
            return WithDescriptorRoom([&] { return OpenFileForScan(dirFd, name); }, false);
          });
      if (!readers_->Running()) readers_.reset();  // no thread to be had: read here
    }

    bool rootListed = false;
    DirectoryEntry entry{};
    while (!stack_.empty()) {
      Frame& top = stack_.back();
      if (!top.Next(entry)) {
        if (stack_.size() == 1 && !rootListed && top.ListingError() != 0) Fail(top.ListingError());
        Pop();
        continue;
      }
      rootListed = true;
      if (Stopped()) break;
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

  [[nodiscard]] bool Stopped() const noexcept { return stop_.load(std::memory_order_relaxed); }

  // Ends the scan as failed, and records where (relative to the root: the
  // directories of the first `levels` frames, then `name`) and why, unless
  // an earlier failure already is.
  // Files queued before the failure come first in the listing: a failure
  // among them is the first.
  void Fail(int error, std::string_view name = {}, std::size_t levels = SIZE_MAX) noexcept {
    std::string path;
    try {
      const std::size_t depth = std::min(levels, stack_.size());
      path = PathOf(depth > 0 ? stack_[depth - 1].path.get() : nullptr, name);
    } catch (const std::bad_alloc&) {
      path.clear();
    }
    if (readers_) readers_->Drain();
    if (!state_.readError) {
      state_.errorCode = error;
      state_.errorPath = std::move(path);
    }
    state_.readError = true;
    stop_.store(true, std::memory_order_relaxed);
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
    if (!fd && (errno == EMFILE || errno == ENFILE)) {
      Fail(errno, name);  // nothing left to free: say so rather than skip in silence
      return;
    }
    if (!fd) return;  // cannot be listed: skipped
    // Swapped since we looked (for a symlink, another mount...): skipped.
    const std::optional<FileIdentity> opened = IdentifyFd(fd.Get());
    if (!opened || !opened->SameObject(*listed) || !opened->SameMount(root_)) return;
    Push(std::move(fd), *opened, std::make_shared<const NameNode>(NameNode{stack_.back().path, name}));
  }

  // Out of descriptors is no reason to skip a directory or fail a file: the
  // readers finish what they hold, then outer listings are moved into memory
  // until the open succeeds. The readers' own calls may not wait on them.
  template <typename Open>
  std::invoke_result_t<Open> WithDescriptorRoom(Open open, bool mayDrain = true) {
    auto opened = open();
    while (!IsOpen(opened) && (errno == EMFILE || errno == ENFILE)) {
      if (mayDrain && readers_ && !readers_->Empty()) {
        readers_->Drain();
        if (Stopped()) break;
      } else if (!SpillOldest()) {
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
      frame.listing.Close();
    }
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
      UniqueFd fd = OpenDirectoryAt(stack_.back().Fd(), "..");
      const std::optional<FileIdentity> id = fd ? IdentifyFd(fd.Get()) : std::nullopt;
      if (!id || !id->SameObject(parent.identity)) fd = ReopenByNames(parentIndex);
      if (fd) {
        parent.fd = std::move(fd);
        --firstOpen_;
      } else {
        Fail(ENOENT, {}, parentIndex + 1);
      }
    }
    stack_.pop_back();
    if (firstOpen_ > stack_.size()) firstOpen_ = stack_.size();
  }

  UniqueFd ReopenByNames(std::size_t index) {
    UniqueFd fd = OpenDirectoryAt(rootFd_.Get(), ".");
    for (std::size_t i = 1; fd && i <= index; ++i) {
      fd = OpenDirectoryAt(fd.Get(), stack_[i].path->name.c_str());
      const std::optional<FileIdentity> id = fd ? IdentifyFd(fd.Get()) : std::nullopt;
      if (!id || !id->SameObject(stack_[i].identity) || !id->SameMount(root_)) return {};
    }
    return fd;
  }

  void ReadFile(Descriptor dirFd, const char* name) {
    if (readers_) {
      QueueFile(name);
      return;
    }
    const ScanFile file = WithDescriptorRoom([&] { return OpenFileForScan(dirFd, name); });
    if (!file.fd) {
      Fail(errno, name);
      return;
    }
    // A file bind-mounted from elsewhere belongs to another drive.
    if (!file.identity.SameMount(root_)) return;
    const PieceResult read = ReadPiece(file.fd.Get(), {0, kToEndOfFile, file.identity.size}, state_.crc, fold_,
                                       state_.readBuffer, stop_, &state_.byteCount);
    state_.crc = read.crc;
    if (read.error != 0) Fail(read.error, name);
  }

  void QueueFile(const char* name) {
    Frame& top = stack_.back();
    if (!top.forReaders) {
      UniqueFd fd = WithDescriptorRoom([&] { return DuplicateFd(top.Fd()); });
      if (!fd) {
        Fail(errno, name);
        return;
      }
      top.forReaders = std::make_shared<const PieceDirectory>(PieceDirectory{std::move(fd), top.path});
    }
    readers_->Submit(top.forReaders, name);
  }

  TScanState& state_;
  std::atomic<bool>& stop_;
  const ReadPlan plan_;
  const CrcFunction fold_;
  FileIdentity root_;
  UniqueFd rootFd_;
  std::deque<Frame> stack_;
  // Frames below this index hold no descriptor; the others all hold one.
  std::size_t firstOpen_ = 0;
  // Declared last: its readers end before anything they use goes.
  std::unique_ptr<ReadAhead> readers_;
};

}  // namespace

ReadPlan PlanForDrive(Descriptor root) {
  return PlanFor(root != kNoDescriptor ? DeviceKindOf(root) : DeviceKind::kUnknown);
}

void ScanFolder(UniqueFd root, TScanState& state, std::atomic<bool>& stopRequested) {
  const ReadPlan plan = PlanForDrive(root.Get());
  ScanFolder(std::move(root), state, stopRequested, plan);
}

void ScanFolder(UniqueFd root, TScanState& state, std::atomic<bool>& stopRequested, const ReadPlan& plan) {
  Walker(state, stopRequested, plan, &UpdateCrc).Run(std::move(root));
}

void ReadFolderWithoutCrc(UniqueFd root, TScanState& state, std::atomic<bool>& stopRequested, const ReadPlan& plan) {
  Walker(state, stopRequested, plan, &SkipCrc).Run(std::move(root));
}

}  // namespace pelorin
