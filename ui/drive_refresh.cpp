#include "drive_refresh.h"

#include <cctype>
#include <utility>

namespace pelorin {

void DriveRefresh::Start(std::shared_ptr<const DriveTable> previous) {
  previous_ = std::move(previous);
  if (call_) {
    again_ = true;  // read once more when this one is in
    return;
  }
  call_.emplace([previous = previous_] {
    Drives drives;
    drives.table = std::make_shared<const DriveTable>(DriveTable::Read(previous.get()));
    drives.current = drives.table->LetterOf(".");
    return drives;
  });
  // Reading the table is itself bounded; this only guards against a thread
  // that could not even be started.
  givenUp_ = std::chrono::steady_clock::now() + 4 * kDriveAnswerBound;
}

std::optional<DriveRefresh::Drives> DriveRefresh::Poll() {
  if (!call_) return std::nullopt;
  const auto now = std::chrono::steady_clock::now();
  std::optional<Drives> drives = call_->WaitUntil(now);
  if (!drives && now < givenUp_) return std::nullopt;
  call_.reset();
  if (std::exchange(again_, false)) Start(drives ? drives->table : previous_);
  return drives;
}

char DriveToSelect(const DriveTable& drives, char selected, char current) noexcept {
  const char upper = static_cast<char>(std::toupper(static_cast<unsigned char>(selected)));
  return upper != 0 && drives.Find(upper) != nullptr ? upper : current;
}

}  // namespace pelorin
