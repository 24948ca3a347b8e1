// The read-ahead's pool on a temporary tree, step by step: a reader held inside a read
// by the read hook makes each state of a request one the test chooses.  Taking a request
// still pending, taking one being read, letting a parent go while a read below it is
// under way, forgetting a level, dropping everything, and the premise the walk's pins
// rest on: after a directory is taken no reader asks for anything below it.
#include "platform/Platform.h"
#include "platform/posix/ReadAhead.h"
#include "support/TempTree.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace tavorn::test {
namespace {

// A gate the reader waits at before each read, until the test opens it.
struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    bool open = false;
    int waiting = 0; // readers waiting at it now
    // The read hook: waits while the gate is shut.
    static void Hook(void* self, const char*) {
        Gate& gate = *static_cast<Gate*>(self);
        std::unique_lock<std::mutex> hold(gate.mutex);
        ++gate.waiting;
        gate.changed.notify_all();
        gate.changed.wait(hold, [&] { return gate.open; });
        --gate.waiting;
    }
    // Waits until a reader waits at the gate.
    void AwaitReader() {
        std::unique_lock<std::mutex> hold(mutex);
        changed.wait(hold, [&] { return waiting > 0; });
    }
    // Lets every reader through from now on.
    void Open() {
        std::lock_guard<std::mutex> hold(mutex);
        open = true;
        changed.notify_all();
    }
};

// A pool of one reader over a tree top/{a,b,c}, each with a subdirectory and a file, its
// parent `top` open as the directory known as kTop.
struct Pool {
    static constexpr std::uint64_t kTop = 1;
    TempTree tree;
    Gate gate;
    ReadAhead pool;
    int topFd = -1;
    dev_t dev = 0;
    Pool() {
        for (const char* d : {"a", "b", "c"}) {
            tree.File(std::string("top/") + d + "/f.txt", "x");
            tree.File(std::string("top/") + d + "/sub/g.txt", "y");
        }
        pool.Configure(64, 2, 1);
        pool.SetReadHook(Gate::Hook, &gate);
        topFd = open(tree.Path("top").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        struct stat st;
        fstat(topFd, &st);
        dev = st.st_dev;
    }
    ~Pool() {
        gate.Open();
        pool.Drop();
        close(topFd);
    }
    // Asks for the subdirectories `names` of top; true when each was asked for.
    bool Ask(std::initializer_list<const char*> names) {
        if (pool.Prepare() != 0)
            return false;
        ReadAhead::Asking asking(pool);
        std::size_t k = 0;
        for (const char* name : names) {
            bool added = false;
            if (!asking.Request(kTop, 1, topFd, dev, name, AheadPlace().Entry(k++, 3), added) ||
                !added)
                return false;
        }
        return true;
    }
};

TEST(ReadAheadPool, ARequestNotYetReadIsForgottenWhenTaken) {
    Pool p;
    ASSERT_TRUE(p.Ask({"a", "b"}));
    p.gate.AwaitReader(); // the one reader holds "a": "b" is still pending
    DirectoryListing listing;
    ReadAhead::Taken taken;
    EXPECT_EQ(p.pool.Take(Pool::kTop, "b", listing, taken), ReadAhead::Taking::kForgotten);
    EXPECT_EQ(taken.fd, -1);
    EXPECT_EQ(p.pool.HeldBelow(Pool::kTop), 1u) << "only \"a\" is held";
    EXPECT_EQ(p.pool.Take(Pool::kTop, "b", listing, taken), ReadAhead::Taking::kNotAsked);
}

TEST(ReadAheadPool, ARequestBeingReadIsWaitedForAndTakenWhole) {
    Pool p;
    ASSERT_TRUE(p.Ask({"a"}));
    p.gate.AwaitReader();
    std::atomic<bool> opened{false};
    std::thread opener([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        opened = true;
        p.gate.Open();
    });
    DirectoryListing listing;
    ReadAhead::Taken taken;
    EXPECT_EQ(p.pool.Take(Pool::kTop, "a", listing, taken), ReadAhead::Taking::kTaken);
    EXPECT_TRUE(opened) << "Take returned before the read it waits for was done";
    opener.join();
    ASSERT_GE(taken.fd, 0);
    p.pool.ForgetLevel(taken.id); // before its descriptor closes
    close(taken.fd);
    EXPECT_FALSE(taken.stale);
    ASSERT_EQ(listing.entries.size(), 2u);
    EXPECT_EQ(DirectoryListing::Alias(listing.entries[0]), "F.TXT");
    EXPECT_EQ(DirectoryListing::Alias(listing.entries[1]), "SUB");
}

TEST(ReadAheadPool, ReleaseLevelWaitsForAReadUnderWayAndKeepsWhatIsDone) {
    Pool p;
    ASSERT_TRUE(p.Ask({"a"}));
    p.gate.AwaitReader(); // "a" being read, through top's descriptor
    std::atomic<bool> opened{false};
    std::thread opener([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        opened = true;
        p.gate.Open();
    });
    // The parent cannot be let go of before the read through it ends.
    const std::size_t kept = p.pool.ReleaseLevel(Pool::kTop);
    EXPECT_TRUE(opened) << "ReleaseLevel returned while a read through the parent was under way";
    opener.join();
    EXPECT_EQ(kept, 1u) << "what is done stays";
    EXPECT_EQ(p.pool.HeldBelow(Pool::kTop), 1u);
    DirectoryListing listing;
    ReadAhead::Taken taken;
    ASSERT_EQ(p.pool.Take(Pool::kTop, "a", listing, taken), ReadAhead::Taking::kTaken);
    p.pool.ForgetLevel(taken.id);
    close(taken.fd);
}

TEST(ReadAheadPool, ForgetLevelAndDropLeaveNothing) {
    for (const bool drop : {false, true}) {
        SCOPED_TRACE(drop ? "Drop" : "ForgetLevel");
        Pool p;
        p.gate.Open();
        ASSERT_TRUE(p.Ask({"a", "b", "c"}));
        // Each read asks for its subdirectory in turn: wait until all six are held.
        for (int i = 0; i < 400 && p.pool.Held() < 6; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_EQ(p.pool.Held(), 6u);
        if (drop)
            p.pool.Drop();
        else
            p.pool.ForgetLevel(Pool::kTop);
        EXPECT_EQ(p.pool.Held(), 0u);
        DirectoryListing listing;
        ReadAhead::Taken taken;
        EXPECT_EQ(p.pool.Take(Pool::kTop, "a", listing, taken), ReadAhead::Taking::kNotAsked);
    }
}

TEST(ReadAheadPool, NoReaderAsksForAnythingBelowADirectoryTaken) {
    Pool p;
    ASSERT_TRUE(p.Ask({"a"}));
    p.gate.AwaitReader(); // being read: Take waits for it
    p.gate.Open();
    DirectoryListing listing;
    ReadAhead::Taken taken;
    // Taken as soon as it is read, perhaps before its subdirectory is asked for: the
    // count below it then may only fall.
    ASSERT_EQ(p.pool.Take(Pool::kTop, "a", listing, taken), ReadAhead::Taking::kTaken);
    ASSERT_GE(taken.fd, 0);
    EXPECT_LE(p.pool.HeldBelow(taken.id), taken.below);
    for (int i = 0; i < 20; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_LE(p.pool.HeldBelow(taken.id), taken.below) << "a reader asked below it";
    }
    p.pool.ForgetLevel(taken.id); // before its descriptor closes
    close(taken.fd);
}

} // namespace
} // namespace tavorn::test
