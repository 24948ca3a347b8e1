// A chain of directories for the walk's depth and descriptor tests (POSIX hosts).
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace tavorn::test {

// Makes a chain of `depth` directories named "d" under `base`, each holding a file
// "f.txt" (or only the deepest one when `everyLevel` is false), relative to open
// descriptors so that no host path grows long.
inline void MakeChain(const std::string& base, int depth, bool everyLevel) {
    int fd = open(base.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    for (int level = 0; level < depth; ++level) {
        ASSERT_EQ(mkdirat(fd, "d", 0755), 0);
        int next = openat(fd, "d", O_RDONLY | O_DIRECTORY);
        close(fd);
        ASSERT_GE(next, 0);
        fd = next;
        if (everyLevel || level + 1 == depth) {
            int file = openat(fd, "f.txt", O_WRONLY | O_CREAT, 0644);
            ASSERT_GE(file, 0);
            close(file);
        }
    }
    close(fd);
}

} // namespace tavorn::test
