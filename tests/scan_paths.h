#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "read_block.h"
#include "read_plan.h"

namespace pelorin::test {

// Every way a scan may read a drive. Each must give the same result on
// every tree, so the walker's and the hostile fixtures run through all.
struct ScanPath {
  const char* name;
  ReadPlan plan;
};

inline const ScanPath kScanPaths[] = {
    {"OneReader", kOneReader},
    {"EightReaders", ReadPlan{8, std::uint64_t{1} << 20, 0, 8 * kReadBlockSize}},
    // Chunks of two blocks: most fixtures' files are read by several
    // readers at once, and the last chunk of each in reads of three blocks.
    {"ThreeReadersSmallChunks", ReadPlan{3, 2 * kReadBlockSize, 0, 3 * kReadBlockSize}},
    // One reader at work while the files are in memory, all eight once
    // reads wait on the device.
    {"EightReadersFollowingTheDevice", ReadPlan{8, 2 * kReadBlockSize, 1}},
    // One reader, in the order the files lie on the disk (on file systems
    // that tell), in chunks of two blocks read three blocks at a time.
    {"OneReaderInTheDisksOrder", ReadPlan{1, 2 * kReadBlockSize, 0, 3 * kReadBlockSize, true, ClaimOrder::kDiskPlace}},
    // No reader thread: the walk reads each file itself, as where the
    // system gives no thread.
    {"NoReaderThread", ReadPlan{0}},
};

// Named in test listings by its name, not its bytes.
inline void PrintTo(const ScanPath& path, std::ostream* out) { *out << path.name; }

class OnEveryPath : public ::testing::TestWithParam<ScanPath> {
 protected:
  [[nodiscard]] static const ReadPlan& Plan() { return GetParam().plan; }
};

inline std::string PathName(const ::testing::TestParamInfo<ScanPath>& info) { return info.param.name; }

}  // namespace pelorin::test
