// How many readers work at once: all while reads wait on the device, one a
// core while whole blocks are copied out of memory.
#include "reader_width.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "range_reader.h"
#include "read_block.h"

namespace pelorin {
namespace {

constexpr unsigned kChoice = ReaderWidth::kSamplesPerChoice;

RangeResult ReadFrom(Residence residence, std::uint64_t length = kReadBlockSize) {
  RangeResult read;
  read.length = length;
  read.residence = residence;
  return read;
}

// Observes `count` reads alike; how many of them widened the readers.
unsigned Feed(ReaderWidth& width, unsigned count, Residence residence, std::uint64_t length = kReadBlockSize) {
  unsigned widened = 0;
  for (unsigned i = 0; i < count; ++i) widened += width.Observe(ReadFrom(residence, length)) ? 1u : 0u;
  return widened;
}

// A width narrowed to its readers while cached by one choice of reads
// all found in memory.
void Narrow(ReaderWidth& width) {
  Feed(width, kChoice, Residence::kInMemory);
  ASSERT_LT(width.Width(), 8u);
}

struct Readers {
  unsigned all;
  unsigned whileCached;
  unsigned width;  // at the start, and for good where nothing is asked
  bool asking;
};

// Nothing is asked where there are no fewer readers to fall back to: 0
// while cached means all of them, more than all is all, and no readers
// at all are one.
TEST(ReaderWidth, StartsWithAllReadersAndAsksOnlyWhereFewerMayDo) {
  const Readers cases[] = {
      {8, 2, 8, true},   {8, 7, 8, true},  {8, 0, 8, false}, {8, 8, 8, false},
      {8, 12, 8, false}, {1, 1, 1, false}, {0, 0, 1, false}, {0, 5, 1, false},
  };
  for (const Readers& c : cases) {
    SCOPED_TRACE(std::to_string(c.all) + " readers, " + std::to_string(c.whileCached) + " while cached");
    ReaderWidth width(c.all, c.whileCached);
    EXPECT_EQ(width.Width(), c.width);
    EXPECT_EQ(width.Asking(), c.asking);
    // Readers that are not asked tell nothing: the width stays.
    if (!c.asking) {
      EXPECT_EQ(Feed(width, 2 * kChoice, Residence::kInMemory), 0u);
      EXPECT_EQ(width.Width(), c.width);
    }
  }
}

// Narrowing wakes no one: Observe says so only where the width grows.
TEST(ReaderWidth, NarrowsOnceAWholeChoiceOfReadsCameFromMemory) {
  ReaderWidth width(8, 2);
  EXPECT_EQ(Feed(width, kChoice - 1, Residence::kInMemory), 0u);
  EXPECT_EQ(width.Width(), 8u);
  EXPECT_FALSE(width.Observe(ReadFrom(Residence::kInMemory)));
  EXPECT_EQ(width.Width(), 2u);
  EXPECT_TRUE(width.Asking());
}

struct Waits {
  unsigned waits;  // of one choice of reads, the rest from memory
  unsigned width;
};

// One read in eight that waits already leaves a core idle: from 4 waits in
// 32 reads all readers work. Where in the choice the waits fall is no matter.
TEST(ReaderWidth, AFewReadsThatWaitKeepAllReadersAtWork) {
  const Waits cases[] = {{0, 2}, {1, 2}, {3, 2}, {4, 8}, {5, 8}, {kChoice, 8}};
  for (const Waits& c : cases) {
    for (const bool waitsFirst : {true, false}) {
      SCOPED_TRACE(std::to_string(c.waits) + " waits, " + (waitsFirst ? "first" : "last"));
      ReaderWidth width(8, 2);
      if (waitsFirst) Feed(width, c.waits, Residence::kOnDevice);
      Feed(width, kChoice - c.waits, Residence::kInMemory);
      if (!waitsFirst) Feed(width, c.waits, Residence::kOnDevice);
      EXPECT_EQ(width.Width(), c.width);
    }
  }
}

// Widening is told, at the read that decides it, so that readers asleep
// may be woken.
TEST(ReaderWidth, WidensAgainOnceReadsWaitAndSaysSo) {
  ReaderWidth width(8, 2);
  Narrow(width);
  EXPECT_EQ(Feed(width, kChoice - 1, Residence::kOnDevice), 0u);
  EXPECT_EQ(width.Width(), 2u);
  EXPECT_TRUE(width.Observe(ReadFrom(Residence::kOnDevice)));
  EXPECT_EQ(width.Width(), 8u);
}

// Each choice counts its own reads: two choices of 3 waits each are two
// narrow ones, never one of 6.
TEST(ReaderWidth, EachChoiceCountsOnlyItsOwnReads) {
  ReaderWidth width(8, 2);
  for (int choice = 0; choice < 2; ++choice) {
    SCOPED_TRACE("choice " + std::to_string(choice));
    Feed(width, 3, Residence::kOnDevice);
    Feed(width, kChoice - 3, Residence::kInMemory);
    EXPECT_EQ(width.Width(), 2u);
  }
}

// A read of less than a block found in memory costs its system calls more
// than its copying, which more readers share out: it is no sample. Reads
// not asked about are none either. A short read that waited still counts.
TEST(ReaderWidth, OnlyWholeBlocksFromMemoryAndReadsThatWaitedAreSamples) {
  ReaderWidth width(8, 2);
  Feed(width, kChoice - 1, Residence::kInMemory);
  Feed(width, 3 * kChoice, Residence::kInMemory, kReadBlockSize - 1);
  Feed(width, 3 * kChoice, Residence::kUnasked);
  EXPECT_EQ(width.Width(), 8u);
  Feed(width, 1, Residence::kInMemory);  // exactly a block: the choice's last sample
  EXPECT_EQ(width.Width(), 2u);

  // Narrowed, 4 waits of one byte each make a choice that widens.
  Feed(width, kChoice - 4, Residence::kInMemory);
  EXPECT_EQ(Feed(width, 4, Residence::kOnDevice, 1), 1u);
  EXPECT_EQ(width.Width(), 8u);
}

// A file system that cannot tell never will: all readers from then on,
// and no more asking, which would cost a system call a file for nothing.
TEST(ReaderWidth, AFileSystemThatCannotTellEndsTheAskingWithAllReaders) {
  ReaderWidth narrowed(8, 2);
  Narrow(narrowed);
  EXPECT_TRUE(narrowed.Observe(ReadFrom(Residence::kUnknown, 0)));
  EXPECT_EQ(narrowed.Width(), 8u);
  EXPECT_FALSE(narrowed.Asking());
  EXPECT_EQ(Feed(narrowed, 2 * kChoice, Residence::kInMemory), 0u);
  EXPECT_EQ(narrowed.Width(), 8u);

  // At full width already: nothing to wake, but the asking ends all the same.
  ReaderWidth wide(8, 2);
  Feed(wide, kChoice - 1, Residence::kInMemory);
  EXPECT_FALSE(wide.Observe(ReadFrom(Residence::kUnknown)));
  EXPECT_FALSE(wide.Asking());
  EXPECT_EQ(Feed(wide, kChoice, Residence::kInMemory), 0u);
  EXPECT_EQ(wide.Width(), 8u);
}

}  // namespace
}  // namespace pelorin
