// The read-ahead's pure parts: the pacing of its readers as a table of read times, and a
// directory's place in the walk's order as a table of shares.
#include "platform/posix/ReadPacing.h"
#include "platform/posix/AheadPlace.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace tavorn::test {
namespace {

constexpr std::uint64_t kFast = 5000;    // a cached directory of a few entries
constexpr std::uint64_t kLong = 2000000; // a read of thousands of entries

// One read, the walk's own or a reader's: its wall time and its thread's CPU time.
struct OwnRead {
    std::uint64_t wall, cpu;
};
constexpr OwnRead kCached = {kFast, kFast - 500};                 // a few entries in the cache
constexpr OwnRead kLargeCached = {kLong, kLong - 3000};           // thousands, in the cache
constexpr OwnRead kCold = {60000, 9000};                          // a few entries from the disk
constexpr OwnRead kColdUntimed = {60000, ReadPacing::kNoCpuTime}; // its CPU time not taken
constexpr OwnRead kPreempted = {80000, 70000};                    // 10 us off the core (or blocked)

// One row: a pool on `cores` cores of `readers` readers (asked for by the user or not),
// the walk's own reads, then the readers' reads, and what the pacing says after them.
struct PacingCase {
    const char* what;
    std::size_t cores;
    std::size_t readers;
    bool asked;
    std::vector<OwnRead> ownReads;    // the walk's own reads
    std::vector<OwnRead> readerReads; // the readers' reads, timed alike
    bool awake;
    std::size_t wantActive;
};

TEST(ReadPacing, WakesAndWorksAsTheReadTimesSay) {
    const std::vector<OwnRead> fastRound(32, kCached);
    std::vector<OwnRead> slowRound(32, kCached);
    for (std::size_t k = 0; k < 8; ++k)
        slowRound[k * 4] = kCold; // one in four slow
    std::vector<OwnRead> slowThenFast = slowRound;
    slowThenFast.insert(slowThenFast.end(), fastRound.begin(), fastRound.end());
    std::vector<OwnRead> largeThenFast = slowRound;
    largeThenFast.insert(largeThenFast.end(), 32, kLargeCached);
    std::vector<OwnRead> untoldAfterSlow = slowRound;
    untoldAfterSlow.insert(untoldAfterSlow.end(), 32, kColdUntimed);
    std::vector<OwnRead> oneInFive;
    for (std::size_t k = 0; k < 20; ++k)
        oneInFive.push_back(k % 6 == 0 ? kCold : kCached); // four cold of twenty
    const std::vector<PacingCase> cases = {
        {"two cores: awake, two at work", 2, 64, false, {}, {}, true, 2},
        {"eight cores: awake, at most four at work", 8, 64, false, {}, {}, true, 4},
        {"four cores: one fewer than the cores", 4, 64, false, {}, {}, true, 3},
        {"one core: asleep", 1, 64, false, {}, {}, false, 1},
        {"one core, cached reads: still asleep",
         1,
         64,
         false,
         {kCached, kCached, kCached, kCached, kCached},
         {},
         false,
         1},
        {"one core, large cached directories, long but never blocked: asleep",
         1,
         64,
         false,
         {kLargeCached, kLargeCached, kLargeCached, kLargeCached, kLargeCached},
         {},
         false,
         1},
        {"one core, long reads off the core for less than kBlocked: asleep",
         1,
         64,
         false,
         {kPreempted, kPreempted, kPreempted, kPreempted, kPreempted},
         {},
         false,
         1},
        {"one core, three cold reads: not yet", 1, 64, false, {kCold, kCold, kCold}, {}, false, 1},
        {"one core, four cold reads of a few entries: awake, the most of one core at work",
         1,
         64,
         false,
         {kCold, kCold, kCold, kCold},
         {},
         true,
         ReadPacing::kMostOnOneCore},
        {"one core, fewer readers than the most of one core: all of them",
         1,
         8,
         false,
         {kCold, kCold, kCold, kCold},
         {},
         true,
         8},
        {"one core, cold reads whose CPU time was not taken tell nothing",
         1,
         64,
         false,
         {kColdUntimed, kColdUntimed, kColdUntimed, kColdUntimed, kColdUntimed},
         {},
         false,
         1},
        {"one core, the first cold read untimed, four timed after it: awake",
         1,
         64,
         false,
         {kCached, kColdUntimed, kCold, kCold, kCold, kCold},
         {},
         true,
         ReadPacing::kMostOnOneCore},
        {"one core, four cold of twenty: fewer than one in four",
         1,
         64,
         false,
         oneInFive,
         {},
         false,
         1},
        {"asked for: all at work from the start", 1, 16, true, {}, {}, true, 16},
        {"a slow round puts every reader to work", 4, 64, false, {}, slowRound, true, 64},
        {"then a fast round only the few", 4, 64, false, {}, slowThenFast, true, 3},
        {"a round of large cached directories is a fast one",
         4,
         64,
         false,
         {},
         largeThenFast,
         true,
         3},
        {"reads whose CPU time was not taken make no round",
         4,
         64,
         false,
         {},
         untoldAfterSlow,
         true,
         64},
        {"a round not done changes nothing",
         4,
         64,
         false,
         {},
         std::vector<OwnRead>(31, kCold),
         true,
         3},
        {"one core, woken: a round of cold reads of a few entries keeps them at work",
         1,
         64,
         false,
         {kCold, kCold, kCold, kCold},
         std::vector<OwnRead>(32, kCold),
         true,
         ReadPacing::kMostOnOneCore},
        {"fewer readers than the few", 8, 2, false, {}, {}, true, 2},
        {"no readers", 4, 0, false, {kCold, kCold, kCold, kCold}, {}, true, 0},
        {"no readers on one core: never awake",
         1,
         0,
         false,
         {kCold, kCold, kCold, kCold},
         {},
         false,
         0},
    };
    for (const PacingCase& c : cases) {
        SCOPED_TRACE(c.what);
        ReadPacing pacing;
        pacing.Configure(c.readers, c.cores, c.asked);
        for (OwnRead r : c.ownReads)
            pacing.NoteOwnRead(r.wall, r.cpu);
        for (OwnRead r : c.readerReads)
            pacing.NoteRead(r.wall, r.cpu);
        EXPECT_EQ(pacing.Awake(), c.awake);
        EXPECT_EQ(pacing.WantActive(), c.wantActive);
    }
}

TEST(ReadPacing, TakesTheCpuTimeOnlyAfterAReadLongEnoughToHaveBlocked) {
    ReadPacing pacing;
    pacing.Configure(64, 1, false);
    EXPECT_FALSE(pacing.WantsCpuTime()) << "the first read: by the wall clock";
    pacing.NoteOwnRead(kCached.wall, ReadPacing::kNoCpuTime);
    EXPECT_FALSE(pacing.WantsCpuTime()) << "a short read cannot have been blocked for long";
    pacing.NoteOwnRead(kColdUntimed.wall, kColdUntimed.cpu);
    EXPECT_TRUE(pacing.WantsCpuTime()) << "a long one may have been: the next is timed whole";
    pacing.NoteOwnRead(kLargeCached.wall, kLargeCached.cpu);
    EXPECT_TRUE(pacing.WantsCpuTime());
    pacing.NoteOwnRead(ReadPacing::kBlocked, ReadPacing::kNoCpuTime);
    EXPECT_FALSE(pacing.WantsCpuTime()) << "kBlocked itself is not longer than kBlocked";
}

TEST(ReadPacing, WakesAReaderForABatchOnlyWhileTheDiskIsFast) {
    ReadPacing pacing;
    pacing.Configure(64, 4, false); // three at work on a fast disk
    EXPECT_TRUE(pacing.WantsReader(0, 1)) << "none at work: one for a single request";
    EXPECT_FALSE(pacing.WantsReader(1, ReadPacing::kWakeBatch - 1));
    EXPECT_TRUE(pacing.WantsReader(1, ReadPacing::kWakeBatch));
    EXPECT_FALSE(pacing.WantsReader(3, 1000)) << "the few are at work";
    pacing.CapReaders(1);
    EXPECT_FALSE(pacing.WantsReader(1, 1000)) << "one thread could be made";
    ReadPacing asked;
    asked.Configure(8, 4, true);
    EXPECT_TRUE(asked.WantsReader(5, 1)) << "asked for: every reader at work";
    EXPECT_FALSE(asked.WantsReader(8, 1));
}

// One row: a place, an entry of a directory at it, and the entry's place.
struct PlaceCase {
    const char* what;
    AheadPlace place;
    std::size_t k, n;
    std::uint64_t lo, width;
};

TEST(AheadPlace, EntriesShareTheirDirectorysPlaceInOrder) {
    const std::uint64_t all = ~std::uint64_t(0);
    const std::vector<PlaceCase> cases = {
        {"the base's first of four", AheadPlace(), 0, 4, 0, all / 4},
        {"the base's last of four", AheadPlace(), 3, 4, 3 * (all / 4), all / 4},
        {"no entries: the whole share", AheadPlace{100, 10}, 0, 0, 100, 10},
        {"more entries than width: shares of 0 at the start", AheadPlace{100, 3}, 5, 10, 100, 0},
        {"width 0: every entry at the same place", AheadPlace{7, 0}, 2, 3, 7, 0},
        {"the last entry ends before the share's end", AheadPlace{0, 10}, 2, 3, 6, 3},
    };
    for (const PlaceCase& c : cases) {
        SCOPED_TRACE(c.what);
        const AheadPlace entry = c.place.Entry(c.k, c.n);
        EXPECT_EQ(entry.lo, c.lo);
        EXPECT_EQ(entry.width, c.width);
        EXPECT_TRUE(c.place.Holds(entry));
    }
    EXPECT_FALSE((AheadPlace{10, 5}.Holds(AheadPlace{15, 1}))) << "past the share";
    EXPECT_FALSE((AheadPlace{10, 5}.Holds(AheadPlace{9, 1}))) << "before it";
    EXPECT_TRUE((AheadPlace{10, 0}.Holds(AheadPlace{10, 0}))) << "width 0 holds its own place";
    EXPECT_FALSE((AheadPlace{10, 0}.Holds(AheadPlace{11, 0})));
}

} // namespace
} // namespace tavorn::test
