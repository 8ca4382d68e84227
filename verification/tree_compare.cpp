#include "tree_compare.h"

#include <cerrno>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <new>
#include <thread>
#include <utility>
#include <vector>

#include "file_records.h"
#include "manifest.h"
#include "scan.h"

namespace pelorin {
namespace {

// One scan's items on their way to the merge: a few batches at most, so
// that a scan ahead of the other waits rather than fill memory.
class Handoff {
 public:
  // Waits while full; the batch is dropped once the merge has gone.
  void Push(std::vector<TreeItem>&& batch) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return closed_ || batches_.size() < kBatches; });
    if (closed_) return;
    batches_.push_back(std::move(batch));
    changed_.notify_all();
  }
  // The scan has ended: nothing more comes.
  void End() {
    const std::lock_guard lock(mutex_);
    ended_ = true;
    changed_.notify_all();
  }
  // The next batch; false once the scan has ended and all were taken.
  bool Pop(std::vector<TreeItem>& batch) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return !batches_.empty() || ended_; });
    if (batches_.empty()) return false;
    batch = std::move(batches_.front());
    batches_.pop_front();
    changed_.notify_all();
    return true;
  }
  // The merge takes nothing more: a scan never waits for it again.
  void Close() {
    const std::lock_guard lock(mutex_);
    closed_ = true;
    batches_.clear();
    changed_.notify_all();
  }

 private:
  static constexpr std::size_t kBatches = 16;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::vector<TreeItem>> batches_;
  bool ended_ = false;
  bool closed_ = false;
};

// One tree's records: each file, or path that could not be read, made an
// item with its raw and its escaped path, and handed on a batch at a time.
class SideRecords final : public FileRecords {
 public:
  // `files`, if any, counts each file heard of; `counts`, if any, keeps
  // the folder of each.
  SideRecords(Handoff& handoff, const OutputFile* own, std::atomic<std::uint64_t>* files, CompareCounts* counts)
      : handoff_(handoff), own_(own), files_(files), counts_(counts) {}

  void FileRead(const std::shared_ptr<const NameNode>& directory, std::string_view name, std::uint64_t size,
                std::uint32_t crc, FileTime modified) noexcept override {
    Heard(directory);
    Add(directory, name, TreeItem::Kind::kFile, size, crc, modified, 0);
  }
  [[nodiscard]] bool GoesOnPastFailures() const noexcept override { return true; }
  void Unreadable(const std::shared_ptr<const NameNode>& directory, std::string_view name, bool isDirectory,
                  int error) noexcept override {
    if (!isDirectory) Heard(directory);
    Add(directory, name, isDirectory ? TreeItem::Kind::kUnreadableDirectory : TreeItem::Kind::kUnreadableFile, 0, 0,
        Manifest::kNoTime, error);
  }
  [[nodiscard]] bool IsOwnFile(const FileIdentity& file) const noexcept override {
    return own_ != nullptr && own_->IsOwnFile(file);
  }
  // What is still held goes to the merge; once the scan has ended.
  void Flush() {
    if (pending_.empty()) return;
    handoff_.Push(std::move(pending_));
    pending_ = {};
  }
  // Memory ran out for an item: the compare cannot be told.
  [[nodiscard]] bool Failed() const noexcept { return failed_; }

 private:
  static constexpr std::size_t kBatch = 512;

  // The lock is taken only as the folder changes: the folder kept holds
  // the last one, so no other can come at its address meanwhile.
  void Heard(const std::shared_ptr<const NameNode>& directory) noexcept {
    if (files_ != nullptr) files_->fetch_add(1, std::memory_order_relaxed);
    if (counts_ == nullptr || directory.get() == folder_) return;
    folder_ = directory.get();
    const std::lock_guard lock(counts_->folderLock);
    counts_->folder = directory;
  }

  void Add(const std::shared_ptr<const NameNode>& directory, std::string_view name, TreeItem::Kind kind,
           std::uint64_t size, std::uint32_t crc, FileTime modified, int error) noexcept {
    if (failed_) return;
    try {
      TreeItem item;
      item.kind = kind;
      item.key.assign(raw_.Of(directory, name));
      item.path.assign(escaped_.Of(directory, name));
      item.size = size;
      item.crc = crc;
      item.modified = modified;
      item.error = error;
      pending_.push_back(std::move(item));
      if (pending_.size() >= kBatch) Flush();
    } catch (const std::bad_alloc&) {
      failed_ = true;
    }
  }

  Handoff& handoff_;
  const OutputFile* own_;
  std::atomic<std::uint64_t>* files_;
  CompareCounts* counts_;
  const NameNode* folder_ = nullptr;  // the one counts_ keeps
  ManifestPaths escaped_;
  ManifestPaths raw_{ManifestPaths::Names::kRaw};
  std::vector<TreeItem> pending_;
  bool failed_ = false;
};

// The merge's side of a hand-off: one item at a time.
class Items {
 public:
  explicit Items(Handoff& handoff) : handoff_(handoff) {}
  bool Next(TreeItem& item) {
    while (next_ == batch_.size()) {
      batch_.clear();
      next_ = 0;
      if (!handoff_.Pop(batch_)) return false;
    }
    item = std::move(batch_[next_++]);
    return true;
  }

 private:
  Handoff& handoff_;
  std::vector<TreeItem> batch_;
  std::size_t next_ = 0;
};

// Whatever ends the merge, neither scan is left waiting on it, and both
// are asked to stop unless they ended by themselves.
class CloseOnExit {
 public:
  CloseOnExit(Handoff& first, Handoff& second, std::stop_source& stop) : first_(first), second_(second), stop_(stop) {}
  CloseOnExit(const CloseOnExit&) = delete;
  CloseOnExit& operator=(const CloseOnExit&) = delete;
  ~CloseOnExit() {
    stop_.request_stop();
    first_.Close();
    second_.Close();
  }

 private:
  Handoff& first_;
  Handoff& second_;
  std::stop_source& stop_;
};

}  // namespace

TreeScans CompareTrees(ScanRequest first, ScanRequest second, ScanProgress& firstProgress, ScanProgress& secondProgress,
                       const std::stop_token& stop, TreeMerge& merge, const OutputFile* own, CompareCounts* counts) {
  std::stop_source both;
  const std::stop_callback asked(stop, [&both] { both.request_stop(); });
  Handoff firstHandoff;
  Handoff secondHandoff;
  // The folder shown is the first tree's: the second's comes in the same order.
  SideRecords firstRecords(firstHandoff, own, counts != nullptr ? &counts->firstFiles : nullptr, counts);
  SideRecords secondRecords(secondHandoff, own, counts != nullptr ? &counts->secondFiles : nullptr, nullptr);
  first.order = ListingOrder::kName;
  second.order = ListingOrder::kName;
  first.records = &firstRecords;
  second.records = &secondRecords;
  TreeScans scans;
  const auto side = [&both](ScanRequest& request, ScanProgress& progress, SideRecords& records, Handoff& handoff,
                            ScanResult& result) {
    result = Scan(std::move(request), progress, both.get_token());
    if (records.Failed()) {
      result.outcome = ScanResult::Outcome::kFailed;
      result.crc.reset();
      result.errorCode = ENOMEM;
    }
    try {
      records.Flush();
    } catch (const std::bad_alloc&) {
      result.outcome = ScanResult::Outcome::kFailed;
      result.errorCode = ENOMEM;
    }
    handoff.End();
    // One side that cannot be read leaves nothing to compare the other with.
    if (result.outcome == ScanResult::Outcome::kFailed) both.request_stop();
  };
  {
    std::jthread firstScan;
    std::jthread secondScan;
    const CloseOnExit close(firstHandoff, secondHandoff, both);
    firstScan = std::jthread([&] { side(first, firstProgress, firstRecords, firstHandoff, scans.first); });
    secondScan = std::jthread([&] { side(second, secondProgress, secondRecords, secondHandoff, scans.second); });
    Items firstItems(firstHandoff);
    Items secondItems(secondHandoff);
    merge.Run([&firstItems](TreeItem& item) { return firstItems.Next(item); },
              [&secondItems](TreeItem& item) { return secondItems.Next(item); });
  }
  scans.firstBytes = static_cast<std::uint64_t>(firstProgress.byteCount.load());
  scans.secondBytes = static_cast<std::uint64_t>(secondProgress.byteCount.load());
  merge.SetStreams(scans.first.crc, scans.firstBytes, scans.second.crc, scans.secondBytes);
  return scans;
}

}  // namespace pelorin
