// What the walk's chain of levels asks of the read-ahead, on a real tree with a real pool:
// after every change of the chain (a level pushed, popped, closed, reopened, everything
// dropped) no open level of the walk keeps a subdirectory it did not ask for, and the
// levels looked at to get there stay within a few per change, at any depth; and the loop
// guard knows every walk level on the path and none that has left it.
#include "platform/posix/LevelChain.h"
#include "platform/posix/DirectoryListing.h"
#include "platform/posix/ReadAhead.h"
#include "support/TempTree.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace tavorn::test {
namespace {

// The first depth of `chain` with a listed, open level that has a subdirectory still to
// come not yet asked of the read-ahead, or -1: what RequestAhead leaves when the pool has
// room.
long FirstLeftUnasked(LevelChain& chain) {
    for (std::size_t i = 0; i < chain.Size(); ++i) {
        HostLevel& level = chain.At(i);
        if (!level.listed || level.fd < 0)
            continue;
        const std::size_t from = level.ahead > level.index + 1 ? level.ahead : level.index + 1;
        for (std::size_t k = from; k < level.listing.entries.size(); ++k)
            if (level.listing.entries[k].place & ListedEntry::kDirectoryBit)
                return static_cast<long>(i);
    }
    return -1;
}

// Opens `name` below `atFd` as the chain's deepest level, read and listed as the walk
// lists it.
void PushListed(LevelChain& chain, int atFd, const std::string& name) {
    const int fd = chain.OpenDirectory(atFd, name.c_str(), atFd == AT_FDCWD);
    ASSERT_GE(fd, 0) << name;
    struct stat st;
    ASSERT_EQ(fstat(fd, &st), 0);
    HostLevel& level = chain.Push(fd, st, name, false);
    OwnScratch scratch = NewWalkScratch();
    ASSERT_TRUE(scratch);
    ASSERT_EQ(ReadListing(fd, level.listing, *scratch, 0), 0);
    ASSERT_FALSE(level.listing.entries.empty());
    chain.MarkListed();
}

TEST(LevelChain, AsksEverySubdirectoryLeftAtEachChangeInBoundedWork) {
    // A comb: each level holds `a` (the next level) and the leaves `b` and `c`, which the
    // level asks for while the walk is in `a`.
    constexpr std::size_t kDepth = 100;
    TempTree tree;
    std::string path = "comb";
    for (std::size_t i = 0; i < kDepth; ++i) {
        tree.Dir(path + "/b");
        tree.Dir(path + "/c");
        path += "/a";
    }
    tree.File(path + "/end.txt", "x");

    ReadAhead pool; // outlives the chain, which lets go of it
    LevelChain chain;
    pool.Configure(chain.Budget(), 2, 1);
    chain.UseReadAhead(&pool, pool.Capacity());
    ASSERT_GE(pool.Capacity(), 2 * kDepth + 2) << "room for every leaf of the comb";

    std::size_t calls = 0;
    std::size_t revived = 0; // levels that may have something left again, as a whole
    auto request = [&](const char* when) {
        chain.RequestAhead();
        ++calls;
        EXPECT_EQ(FirstLeftUnasked(chain), -1) << when << " at depth " << chain.Size();
    };

    PushListed(chain, AT_FDCWD, tree.Path("comb"));
    request("the base listed");
    // Down the comb, the walk in `a` (the first entry) at each level.
    for (std::size_t i = 1; i <= kDepth; ++i) {
        PushListed(chain, chain.At(i - 1).fd, "a");
        request("a level entered");
    }
    // The loop guard knows every walk level on the path (its table made again as it grew).
    for (std::size_t i = 0; i < chain.Size(); ++i)
        EXPECT_TRUE(chain.OnPath(chain.At(i).dev, chain.At(i).ino)) << "level " << i;
    // Some levels closed, then everything dropped: asked again, those still open only.
    for (std::size_t i = 10; i <= 20; ++i)
        chain.Close(i);
    chain.DropReadAhead();
    revived += chain.Size();
    request("after a drop");
    for (std::size_t i = 10; i <= 20; ++i)
        EXPECT_EQ(chain.At(i).ahead, 0u) << "closed: nothing asked below level " << i;
    // Reopened from above, they have their leaves to ask for.
    ASSERT_GE(chain.Fd(20), 0);
    revived += 11;
    request("levels reopened");
    for (std::size_t i = 10; i <= 20; ++i)
        EXPECT_GT(chain.At(i).pins, 0u) << "level " << i << " reopened, its leaves not asked";
    // Back up, each level's search at its end before it is left.
    while (chain.Size() > 1) {
        HostLevel& top = chain.Top();
        top.index = top.listing.entries.size() - 1;
        const dev_t dev = top.dev;
        const ino_t ino = top.ino;
        chain.Pop();
        request("a level left");
        EXPECT_FALSE(chain.OnPath(dev, ino)) << "left at depth " << chain.Size();
        EXPECT_TRUE(chain.OnPath(chain.Top().dev, chain.Top().ino));
    }
    // A few levels a call, and each revived one once more: the old walk of every level on
    // each call looked at about kDepth * kDepth.
    EXPECT_LE(chain.LevelsLooked(), 3 * calls + 2 * revived)
        << calls << " calls, " << revived << " levels revived";
    chain.Clear();
}

} // namespace
} // namespace tavorn::test
