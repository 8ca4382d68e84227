#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <stop_token>
#include <string_view>
#include <type_traits>

#include "crc32.h"
#include "descriptor_count.h"
#include "directory_stream.h"
#include "exclusions.h"
#include "file_hash.h"
#include "file_identity.h"
#include "file_policy.h"
#include "listed_directory.h"
#include "name_path.h"
#include "ordered_reads.h"
#include "scan_work.h"
#include "spilled_listing.h"
#include "unique_fd.h"

namespace pelorin {

// Walks one drive depth-first in listing order. It lists each file into the
// ordered read core and reports its own failures there too, in order; or,
// where no reader could be started, reads each file itself, into the
// scan's state. It holds at most its share of descriptors however deep the
// tree: outer listings move into memory, and a closed parent is reached
// again through "..", or through the names from the root.
class Walker {
 public:
  // No reader: the walk reads every file on this thread.
  Walker(ScanWork& state, std::stop_source& stop, CrcFunction fold, std::size_t descriptors, bool pastCache)
      : state_(&state),
        stopSource_(&stop),
        stop_(stop.get_token()),
        fold_(fold),
        limit_(descriptors),
        byName_(state.order == ListingOrder::kName),
        goesOn_(state.records != nullptr && state.records->GoesOnPastFailures()),
        pastCache_(pastCache),
        exclusions_(state.exclusions),
        skipped_(state.skipped) {}
  // With readers: the walk lists the files to `readers`, and holds at most
  // `descriptors`, the readers' copies of its directories included.
  Walker(std::shared_ptr<OrderedReads> readers, std::size_t descriptors, ListingOrder order,
         std::shared_ptr<const Exclusions> exclusions, std::shared_ptr<FileRecords> skipped)
      : stop_(readers->Decided()),
        limit_(descriptors),
        byName_(order == ListingOrder::kName),
        goesOn_(readers->GoesOnPastFailures()),
        exclusions_(std::move(exclusions)),
        skipped_(std::move(skipped)),
        readers_(std::move(readers)),
        duplicates_(std::make_shared<DescriptorCount>()) {}
  Walker(const Walker&) = delete;
  Walker& operator=(const Walker&) = delete;
  // Innermost first: a frame's path is shared with the frames below it.
  ~Walker() {
    while (!stack_.empty()) stack_.pop_back();
  }

  // Walks the drive from `root`. Out of memory ends the scan as a read
  // error, like any other failure to read what was meant to be read:
  // never a crash, never a partial result.
  void Run(UniqueFd root, const FileIdentity& id) noexcept;

 private:
  // One directory of the walk's stack, from the root down.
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

  // The walk: listing, entering, leaving.
  void Walk(UniqueFd root, const FileIdentity& id);
  bool Push(UniqueFd fd, const FileIdentity& id, std::shared_ptr<const NameNode> path);
  void Descend(const char* name);
  void Pop();
  UniqueFd ReopenByNames(std::size_t index, int& error);

  // Its files: queued to the readers, or read here.
  void ReadFile(Descriptor dirFd, const char* name);
  void QueueFile(const char* name);

  // Failures: the one that ends the walk, and those it goes on past.
  [[nodiscard]] bool Stopped() const noexcept { return failed_ || stop_.stop_requested(); }
  [[nodiscard]] bool GoesOn() const noexcept { return goesOn_; }
  void Fail(int error, std::string_view name = {}, std::size_t levels = SIZE_MAX) noexcept;
  void Unreadable(const std::shared_ptr<const NameNode>& directory, std::string_view name, bool isDirectory, int error);
  // A directory that cannot be listed, where the scan does not go on past
  // failures: skipped, and told to whoever hears of skipped directories.
  void Skipped(const std::shared_ptr<const NameNode>& directory, std::string_view name, int error) noexcept;
  // A directory that cannot be listed: named where the scan goes on past
  // it, else skipped and told to whoever listens for such.
  void NotListed(const std::shared_ptr<const NameNode>& directory, std::string_view name, int error);

  // Its share of descriptors. The descriptors the walk holds itself: the
  // root's and the open listings'.
  [[nodiscard]] std::size_t OwnDescriptors() const noexcept { return 1 + (stack_.size() - firstOpen_); }
  [[nodiscard]] std::size_t ReadersDirectories() const noexcept { return duplicates_ ? duplicates_->Held() : 0; }
  bool MakeRoom(std::size_t wanted);
  bool FreeOne();
  bool ReleaseOuterDirectories() noexcept;
  bool SpillOldest();
  template <typename Open>
  std::invoke_result_t<Open> WithDescriptorRoom(Open open);

  // No reader: the scan's state, and its stop request, raised on failure.
  ScanWork* state_ = nullptr;
  std::stop_source* stopSource_ = nullptr;
  // What ends the walk early: the stop request, or with readers, the
  // outcome decided.
  std::stop_token stop_;
  std::uint64_t filesAsked_ = 0;  // of the records, in order: each file's place
  CrcFunction fold_ = nullptr;
  FilePolicy policy_;  // what becomes of each file, as in the readers' core
  // Where a hash is asked and no reader reads: one for every file, reset for each.
  std::unique_ptr<FileHash> hash_;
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
  std::shared_ptr<FileRecords> skipped_;
  std::shared_ptr<OrderedReads> readers_;
  std::shared_ptr<DescriptorCount> duplicates_;  // the readers' copies of directories
};

}  // namespace pelorin
