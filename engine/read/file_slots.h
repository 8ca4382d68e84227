#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <stop_token>

#include "file_reader.h"
#include "listed_directory.h"

namespace pelorin {

// The files a scan's readers hold open at once: at most as many as the
// descriptors it was given allow, counted on any thread.
class FileSlots {
 public:
  explicit FileSlots(std::size_t slots) noexcept;

  // A slot for a file about to be opened; false where all are taken.
  bool Take() noexcept;
  // A file taken for closed; true where all slots were taken until then.
  bool Release() noexcept;
  // Opens the file `name` of `directory` in a slot taken. Where the process
  // has run out of descriptors after all (others in it hold more than the
  // scan allowed for), no more slots are given than files are open, and the
  // open waits for one of them to close and tries again; unless none is,
  // or `decided` comes first. `pastCache` and `readSmallAhead` are as for
  // OpenFileForScan.
  ScanFile Open(const ListedDirectory& directory, const char* name, const std::stop_token& decided, bool pastCache,
                bool readSmallAhead = false) noexcept;

 private:
  std::mutex mutex_;  // for waiting only
  std::condition_variable_any closed_;
  std::atomic<std::size_t> slots_;
  std::atomic<std::size_t> open_{0};
  std::atomic<unsigned> waiting_{0};  // opens waiting for a file to close
};

}  // namespace pelorin
