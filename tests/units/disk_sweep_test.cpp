// The order a sweep takes the files located on a disk: up from where the
// last one ended, round to the start, and never a file past a failure.
#include "disk_sweep.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <limits>
#include <optional>
#include <vector>

namespace pelorin {
namespace {

using Located = DiskSweep::Located;

constexpr std::uint64_t kNoLimit = std::numeric_limits<std::uint64_t>::max();

// The listing number of the file the sweep offers next, if any.
std::optional<std::uint64_t> Next(DiskSweep& sweep, std::uint64_t limit = kNoLimit) {
  const Located* next = sweep.Peek(limit);
  if (next == nullptr) return std::nullopt;
  return next->number;
}

// The listing numbers a sweep hands out, in its order, taking each.
std::vector<std::uint64_t> Sweep(DiskSweep& sweep, std::uint64_t limit = kNoLimit) {
  std::vector<std::uint64_t> taken;
  sweep.Start();
  for (const Located* next = sweep.Peek(limit); next != nullptr; next = sweep.Peek(limit)) {
    taken.push_back(next->number);
    sweep.Pop();
  }
  sweep.Finish();
  return taken;
}

TEST(DiskSweep, WithNothingLocatedASweepOffersNothing) {
  DiskSweep sweep(4);
  EXPECT_TRUE(sweep.Empty());
  EXPECT_EQ(sweep.Bytes(), 0u);
  EXPECT_FALSE(sweep.Sweeping());
  sweep.Start();
  EXPECT_TRUE(sweep.Sweeping());
  EXPECT_EQ(sweep.Peek(kNoLimit), nullptr);
  sweep.Finish();
  EXPECT_FALSE(sweep.Sweeping());
}

// The first sweep starts at the disk's start. Files at one place (none of
// them has data on the disk, say) go in listing order.
TEST(DiskSweep, TheFirstSweepGoesUpTheDiskWithTiesInListingOrder) {
  DiskSweep sweep(8);
  const std::uint64_t places[] = {700, 0, 300, 300, 0, 9000};
  for (std::uint64_t number = 0; number < std::size(places); ++number) sweep.Add({places[number], number, 10 + number});
  EXPECT_EQ(Sweep(sweep), (std::vector<std::uint64_t>{1, 4, 2, 3, 0, 5}));
}

struct NextSweep {
  const char* what;
  std::uint64_t lastTaken;  // where the sweep before left the head
  std::vector<std::uint64_t> places;
  std::vector<std::uint64_t> order;  // listing numbers, as swept
};

// A sweep takes up where the last one left the head, files at that very
// place first, then the rest of the disk up, then round from its start.
TEST(DiskSweep, ALaterSweepStartsWhereTheLastLeftTheHeadAndGoesRound) {
  constexpr std::uint64_t kEnd = std::numeric_limits<std::uint64_t>::max();
  const NextSweep cases[] = {
      {"from the middle", 500, {50, 700, 300, 500, 499, 501}, {3, 5, 1, 0, 2, 4}},
      {"all below the head: from the start", 500, {40, 30, 20}, {2, 1, 0}},
      {"all above the head: no turn", 500, {900, 600}, {1, 0}},
      {"from the disk's last place", kEnd, {0, kEnd, 5, kEnd - 1}, {1, 0, 2, 3}},
  };
  for (const NextSweep& c : cases) {
    SCOPED_TRACE(c.what);
    DiskSweep sweep(8);
    sweep.Add({c.lastTaken, 0, 1});
    ASSERT_EQ(Sweep(sweep), (std::vector<std::uint64_t>{0}));
    // Numbered on from the first sweep's one file, in listing order.
    for (std::uint64_t i = 0; i < c.places.size(); ++i) sweep.Add({c.places[i], 1 + i, 1});
    std::vector<std::uint64_t> expected;
    for (const std::uint64_t number : c.order) expected.push_back(1 + number);
    EXPECT_EQ(Sweep(sweep), expected);
  }
}

// Files skipped past a failure send no head anywhere: the next sweep
// starts where the last file taken lies.
TEST(DiskSweep, FilesPastAFailureAreNeverOfferedNorMoveTheHead) {
  DiskSweep sweep(8);
  sweep.Add({100, 0, 1});
  sweep.Add({200, 1, 1});
  sweep.Add({300, 2, 1});
  sweep.Add({400, 3, 1});
  sweep.Start();
  const Located* first = sweep.Peek(4);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->number, 0u);
  sweep.Pop();
  // The file at the limit is past it; the one just before is not.
  const Located* next = sweep.Peek(2);
  ASSERT_NE(next, nullptr);
  EXPECT_EQ(next->number, 1u);
  EXPECT_EQ(sweep.Peek(2), next);  // looking again takes nothing
  sweep.Pop();
  EXPECT_EQ(sweep.Peek(2), nullptr);
  sweep.Finish();
  // The head is at 200, where file 1 was: nothing at 300 or 400 was read.
  sweep.Add({150, 4, 1});
  sweep.Add({250, 5, 1});
  EXPECT_EQ(Sweep(sweep), (std::vector<std::uint64_t>{5, 4}));
}

TEST(DiskSweep, WithALimitOfNoneNothingIsOffered) {
  DiskSweep sweep(2);
  sweep.Add({0, 0, 1});
  EXPECT_EQ(Sweep(sweep, 0), std::vector<std::uint64_t>{});
}

// The bytes located and not yet read bound how much a sweep takes in.
TEST(DiskSweep, CountsTheBytesLocatedUntilEachIsTaken) {
  DiskSweep sweep(4);
  sweep.Add({30, 0, 5});
  sweep.Add({10, 1, 0});
  sweep.Add({20, 2, std::uint64_t{1} << 40});
  EXPECT_FALSE(sweep.Empty());
  EXPECT_EQ(sweep.Bytes(), (std::uint64_t{1} << 40) + 5);
  sweep.Start();
  ASSERT_EQ(Next(sweep), 1u);  // at 10, of no bytes
  sweep.Pop();
  EXPECT_EQ(sweep.Bytes(), (std::uint64_t{1} << 40) + 5);
  ASSERT_EQ(Next(sweep), 2u);
  sweep.Pop();
  EXPECT_EQ(sweep.Bytes(), 5u);
  sweep.Finish();
  EXPECT_TRUE(sweep.Empty());
  EXPECT_EQ(sweep.Bytes(), 0u);
}

// Add cannot fail: the room for a full window is taken once, up front, and
// kept from sweep to sweep. A sweep of one file leaves its storage where a
// later full one finds it; growing would have moved it.
TEST(DiskSweep, AFullWindowOfFilesTakesNoRoomBeyondItsCapacity) {
  constexpr std::size_t kCapacity = 64;
  DiskSweep sweep(kCapacity);
  sweep.Add({7, 0, 1});
  sweep.Start();
  const Located* storage = sweep.Peek(kNoLimit);
  ASSERT_NE(storage, nullptr);
  sweep.Pop();
  sweep.Finish();
  for (std::uint64_t number = 1; number <= kCapacity; ++number) sweep.Add({kCapacity - number, number, 1});
  sweep.Start();
  EXPECT_EQ(sweep.Peek(kNoLimit), storage);
  // From the head at 7 up, then round from 0.
  EXPECT_EQ(Next(sweep), kCapacity - 7);
}

struct Places {
  const char* what;
  std::vector<DiskPlace> places;               // as the files are located, in turn
  std::optional<std::size_t> tellNothingFrom;  // the first file whose place ends the locating
};

constexpr DiskPlace kNoAnswer{DiskPlace::Kind::kUnknown, 0};
constexpr DiskPlace kNoData{DiskPlace::Kind::kNoData, 0};
constexpr DiskPlace At(std::uint64_t offset) { return {DiskPlace::Kind::kAt, offset}; }

std::vector<DiskPlace> Times(std::size_t count, DiskPlace place) { return std::vector<DiskPlace>(count, place); }

std::vector<DiskPlace> Then(std::vector<DiskPlace> first, const std::vector<DiskPlace>& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

// Places that tell nothing end the locating: none at all, at once; one and
// the same for every file, once enough files with data say so. Two that
// differ keep it going, whatever the same place says after.
TEST(PlaceTally, PlacesThatTellNothingEndTheLocatingAndOthersNever) {
  constexpr std::size_t kSame = PlaceTally::kSamePlacesToTell;
  const Places cases[] = {
      {"no answer from the first file", {kNoAnswer, At(4096)}, 0},
      {"cluster 0 for every file", Times(3 * kSame, At(0)), kSame - 1},
      {"one place, not 0, for every file", Times(kSame, At(1 << 20)), kSame - 1},
      {"files without data say nothing", Then(Times(20, kNoData), Then({At(0)}, Times(kSame, kNoData))), std::nullopt},
      {"...nor between the same places", Then(Then(Times(kSame - 1, At(0)), Times(5, kNoData)), {At(0)}), kSame + 4},
      {"one short of enough, then another place", Then(Times(kSame - 1, At(0)), Times(3 * kSame, At(8192))),
       std::nullopt},
      {"places that differ at once", Then({At(300), At(100)}, Times(3 * kSame, At(0))), std::nullopt},
      {"places that differ, then none", {At(300), At(100), At(200), kNoAnswer, At(400)}, 3},
      {"nothing located", {}, std::nullopt},
  };
  for (const Places& c : cases) {
    SCOPED_TRACE(c.what);
    PlaceTally tally;
    std::optional<std::size_t> ended;
    for (std::size_t i = 0; i < c.places.size(); ++i) {
      const bool tells = tally.Tells(c.places[i]);
      if (!tells && !ended) ended = i;
      // Once over, for good.
      EXPECT_EQ(tells, !ended.has_value()) << "file " << i;
    }
    EXPECT_EQ(ended, c.tellNothingFrom);
  }
}

}  // namespace
}  // namespace pelorin
