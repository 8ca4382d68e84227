#pragma once

#include <chrono>
#include <memory>
#include <optional>

#include "bounded_call.h"
#include "drive_table.h"

namespace pelorin {

// Reads the drive table again, in the background, when drives come and
// go: reading it probes the drives, and the window's thread never waits on
// a drive. One read at a time; a change during a read asks for one more.
class DriveRefresh {
 public:
  struct Drives {
    std::shared_ptr<const DriveTable> table;
    char current = 0;  // the drive of the current directory
  };

  // Starts a read that keeps the letters of `previous`.
  void Start(std::shared_ptr<const DriveTable> previous);
  // A read is under way: poll it.
  [[nodiscard]] bool Pending() const noexcept { return call_.has_value(); }
  // The new table once its read has answered; nothing while it has not,
  // and nothing when it was given up on.
  std::optional<Drives> Poll();

 private:
  std::optional<BackgroundCall<Drives>> call_;
  std::shared_ptr<const DriveTable> previous_;
  std::chrono::steady_clock::time_point givenUp_;
  bool again_ = false;
};

// The letter the picker shows once the table is new: the one selected
// while its drive is still there, else the current directory's.
[[nodiscard]] char DriveToSelect(const DriveTable& drives, char selected, char current) noexcept;

}  // namespace pelorin
