#pragma once

#include <memory>

#include "descriptor_count.h"
#include "name_path.h"
#include "unique_fd.h"

namespace pelorin {

// A listed directory as the readers see it: a descriptor of their own, so it
// stays open for them after the walk has moved on, and its path, for
// reporting. Counted while open, so that the walk can wait for the readers
// to close some where it has no descriptor left.
class ListedDirectory {
 public:
  ListedDirectory(UniqueFd fd, std::shared_ptr<const NameNode> path, std::shared_ptr<DescriptorCount> count) noexcept
      : fd_(std::move(fd)), path_(std::move(path)), count_(std::move(count)) {
    if (count_) count_->Add();
  }
  ~ListedDirectory() {
    fd_.Reset();
    if (count_) count_->Remove();
  }
  ListedDirectory(const ListedDirectory&) = delete;
  ListedDirectory& operator=(const ListedDirectory&) = delete;

  [[nodiscard]] Descriptor Fd() const noexcept { return fd_.Get(); }
  [[nodiscard]] const NameNode* Path() const noexcept { return path_.get(); }
  [[nodiscard]] const std::shared_ptr<const NameNode>& SharedPath() const noexcept { return path_; }

 private:
  UniqueFd fd_;
  std::shared_ptr<const NameNode> path_;
  std::shared_ptr<DescriptorCount> count_;
};

}  // namespace pelorin
