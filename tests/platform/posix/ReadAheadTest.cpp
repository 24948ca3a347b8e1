// Directory listings read ahead on a second thread: the walk sees exactly what reading
// each directory when it is entered shows, a directory replaced after it was read ahead
// is read again, and a walk that stops early leaves no descriptor or thread behind.
#include "platform/posix/PosixPlatform.h"
#include "support/TempTree.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

namespace tavorn {
namespace {

using test::TempTree;

// Walks the DOS directory `dir` the way the directory walker does, depth first, and
// appends a line per entry: its path and its attribute byte.
void WalkLikeTheWalker(PosixPlatform& host, const std::string& dir, std::string& out) {
    FindRecord record;
    if (host.FindFirst(dir + "\\*.*", record) != 0)
        return;
    do {
        if (record.name.empty() || record.name[0] == '.')
            continue;
        std::string path = dir + "\\" + record.name;
        out += path + " " + std::to_string(record.attrib) + "\n";
        if (record.attrib & kAttrDirectory)
            WalkLikeTheWalker(host, path, out);
    } while (host.FindNext(record) == 0);
    host.FindClose(record);
}

// The same lines made by opening and reading every directory on its own, by host path.
void WalkReadingEachDirectory(const std::string& hostDir, const std::string& dosDir,
                              std::string& out) {
    int fd = open(hostDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    std::vector<HostEntry> entries = ReadHostDirectory(fd);
    close(fd);
    for (const HostEntry& e : entries) {
        if (e.alias[0] == '.')
            continue;
        std::string path = dosDir + "\\" + e.alias;
        out += path + " " + std::to_string(e.attrib) + "\n";
        if (e.attrib & kAttrDirectory)
            WalkReadingEachDirectory(hostDir + "/" + e.host, path, out);
    }
}

// How many entries the directory `path` holds, "." and ".." left out.
int CountEntries(const char* path) {
    DIR* dir = opendir(path);
    if (!dir)
        return -1;
    int count = 0;
    while (struct dirent* d = readdir(dir))
        if (std::string(d->d_name) != "." && std::string(d->d_name) != "..")
            ++count;
    closedir(dir);
    return count;
}

// Wide levels of colliding names, chains of single subdirectories, empty and hidden
// directories, and a branch deep enough that descriptors of outer levels are closed and
// reopened.
TEST(ReadAhead, WalkSeesWhatReadingEachDirectoryShows) {
    TempTree tree;
    for (int i = 0; i < 40; ++i) {
        std::string dir = "top/wide/Long Directory Name " + std::to_string(i);
        tree.File(dir + "/file " + std::to_string(i) + ".txt", "x");
        for (int j = 0; j < i % 4; ++j)
            tree.File(dir + "/sub dir " + std::to_string(j) + "/a.txt", "y");
        if (i % 5 == 0)
            tree.Dir(dir + "/empty");
    }
    tree.File("top/chain/one/two/three/four/five/six/end.txt");
    tree.File("top/chain/one/two/side/s.txt");
    tree.File("top/.hidden/inner/h.txt");
    tree.File("top/X.ZIP/inside.txt");
    std::string deep = "top/deep";
    for (int i = 0; i < 80; ++i) {
        deep += "/level" + std::to_string(i);
        tree.File(deep + "/f.txt");
        if (i % 3 == 0)
            tree.File(deep + "/side" + std::to_string(i) + "/g.txt");
    }
    std::string expected;
    WalkReadingEachDirectory(tree.Path("top"), test::DosPath(tree.Path("top")), expected);
    ASSERT_NE(expected.find("LEVEL79"), std::string::npos);
    // Twice with one platform, so that the second walk starts with slots and listings
    // from the first.
    PosixPlatform host;
    for (int round = 0; round < 2; ++round) {
        std::string walked;
        WalkLikeTheWalker(host, test::DosPath(tree.Path("top")), walked);
        EXPECT_EQ(walked, expected) << "round " << round;
    }
}

// Directories replaced (renamed away, made anew) after the walk listed their parent and
// the reader has had time to read them and the ones below them; and directories whose
// files changed a while after they were read ahead, as while the program waits for a
// key.  The walk shows each as it is when it is entered.
TEST(ReadAhead, DirectoryChangedAfterReadingAheadIsReadAgain) {
    struct Case {
        const char* changed;  // relative to top
        bool replaced;        // the directory is replaced, else its files are
        int waitMs;           // between listing top and the change
        const char* enter[3]; // the walk's path from top to it, one component a step
    } cases[] = {
        {"b", true, 10, {"B", nullptr, nullptr}},
        {"a/x", true, 10, {"A", "X", nullptr}},
        {"a/x/y", true, 10, {"A", "X", "Y"}},
        {"b", false, 300, {"B", nullptr, nullptr}},
        {"a/x/y", false, 300, {"A", "X", "Y"}},
    };
    for (const Case& c : cases) {
        TempTree tree;
        tree.File("top/a/x/y/old.txt");
        tree.File("top/a/x/old.txt");
        tree.File("top/b/old.txt");
        PosixPlatform host;
        std::string dir = test::DosPath(tree.Path("top"));
        std::vector<FindRecord> records(4);
        ASSERT_EQ(host.FindFirst(dir + "\\*.*", records[0]), 0);
        usleep(c.waitMs * 1000);
        std::string changed = tree.Path(std::string("top/") + c.changed);
        if (c.replaced)
            ASSERT_EQ(std::rename(changed.c_str(), tree.Path("gone").c_str()), 0);
        else
            ASSERT_EQ(unlink((changed + "/old.txt").c_str()), 0);
        tree.File(std::string("top/") + c.changed + "/new.txt");
        std::size_t depth = 0;
        for (; depth < 3 && c.enter[depth]; ++depth) {
            dir += std::string("\\") + c.enter[depth];
            ASSERT_EQ(host.FindFirst(dir + "\\*.*", records[depth + 1]), 0) << dir;
        }
        std::vector<std::string> names;
        do
            names.push_back(records[depth].name);
        while (host.FindNext(records[depth]) == 0);
        EXPECT_EQ(names, std::vector<std::string>{"NEW.TXT"}) << c.changed;
        for (std::size_t i = depth + 1; i-- > 0;)
            host.FindClose(records[i]);
    }
}

// A walk abandoned at every depth of a tree (as when the listing is cut short) closes
// what it opened, and the platform's end stops the reader.
TEST(ReadAhead, WalkStoppedEarlyLeavesNoDescriptorOrThread) {
    TempTree tree;
    for (int i = 0; i < 12; ++i)
        tree.File("top/d" + std::to_string(i) + "/e/f/g.txt");
    int descriptors = CountEntries("/proc/self/fd");
    int threads = CountEntries("/proc/self/task");
    ASSERT_GT(descriptors, 0);
    for (int stopAt = 1; stopAt <= 4; ++stopAt) {
        PosixPlatform host;
        std::string dir = test::DosPath(tree.Path("top"));
        std::vector<FindRecord> records(static_cast<std::size_t>(stopAt));
        for (int level = 0; level < stopAt; ++level) {
            ASSERT_EQ(host.FindFirst(dir + "\\*.*", records[level]), 0) << dir;
            usleep(50000); // time for the reader to read what was handed to it
            dir += "\\" + records[level].name;
        }
        for (int level = stopAt; level-- > 0;)
            host.FindClose(records[level]);
        EXPECT_EQ(CountEntries("/proc/self/fd"), descriptors) << "stopped at " << stopAt;
    }
    EXPECT_EQ(CountEntries("/proc/self/task"), threads);
}

} // namespace
} // namespace tavorn
