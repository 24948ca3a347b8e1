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
constexpr std::uint64_t kSlow = 2000000; // a read that waited for the disk

// One row: a pool on `cores` cores of `readers` readers (asked for by the user or not),
// the walk's own reads, then the readers' reads, and what the pacing says after them.
struct PacingCase {
    const char* what;
    std::size_t cores;
    std::size_t readers;
    bool asked;
    std::vector<std::uint64_t> ownReads;    // times of the walk's own reads, 10 entries each
    std::vector<std::uint64_t> readerReads; // times of the readers' reads, 10 entries each
    bool awake;
    std::size_t wantActive;
};

TEST(ReadPacing, WakesAndWorksAsTheReadTimesSay) {
    const std::vector<std::uint64_t> fastRound(32, kFast);
    std::vector<std::uint64_t> slowRound(32, kFast);
    for (std::size_t k = 0; k < 8; ++k)
        slowRound[k * 4] = kSlow; // one in four slow
    std::vector<std::uint64_t> slowThenFast = slowRound;
    slowThenFast.insert(slowThenFast.end(), fastRound.begin(), fastRound.end());
    const std::vector<PacingCase> cases = {
        {"two cores: awake, two at work", 2, 64, false, {}, {}, true, 2},
        {"eight cores: awake, at most four at work", 8, 64, false, {}, {}, true, 4},
        {"four cores: one fewer than the cores", 4, 64, false, {}, {}, true, 3},
        {"one core: asleep", 1, 64, false, {}, {}, false, 1},
        {"one core, fast reads: still asleep",
         1,
         64,
         false,
         {kFast, kFast, kFast, kFast, kFast},
         {},
         false,
         1},
        {"one core, three slow reads: not yet", 1, 64, false, {kSlow, kSlow, kSlow}, {}, false, 1},
        {"one core, four slow reads: awake, all at work",
         1,
         64,
         false,
         {kSlow, kSlow, kSlow, kSlow},
         {},
         true,
         64},
        {"one core, four slow of twenty: fewer than one in four",
         1,
         64,
         false,
         {kSlow, kFast, kFast, kFast, kFast, kFast, kSlow, kFast, kFast, kFast,
          kFast, kFast, kSlow, kFast, kFast, kFast, kFast, kFast, kSlow, kFast},
         {},
         false,
         1},
        {"asked for: all at work from the start", 1, 16, true, {}, {}, true, 16},
        {"a slow round puts every reader to work", 4, 64, false, {}, slowRound, true, 64},
        {"then a fast round only the few", 4, 64, false, {}, slowThenFast, true, 3},
        {"a round not done changes nothing",
         4,
         64,
         false,
         {},
         std::vector<std::uint64_t>(31, kSlow),
         true,
         3},
        {"fewer readers than the few", 8, 2, false, {}, {}, true, 2},
        {"no readers", 4, 0, false, {kSlow, kSlow, kSlow, kSlow}, {}, true, 0},
    };
    for (const PacingCase& c : cases) {
        SCOPED_TRACE(c.what);
        ReadPacing pacing;
        pacing.Configure(c.readers, c.cores, c.asked);
        for (std::uint64_t t : c.ownReads)
            pacing.NoteOwnRead(t, 10);
        for (std::uint64_t t : c.readerReads)
            pacing.NoteRead(t, 10);
        EXPECT_EQ(pacing.Awake(), c.awake);
        EXPECT_EQ(pacing.WantActive(), c.wantActive);
    }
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
