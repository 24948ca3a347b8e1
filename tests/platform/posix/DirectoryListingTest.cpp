// Reading a real directory: every host name gets the alias the rules give it when the
// names are taken in byte order, and the listing is in alias order.
#include "names/ShortNames.h"
#include "platform/posix/PosixPlatform.h"
#include "support/TempTree.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace tavorn {
namespace {

using test::TempTree;

// Names of one alias class that agree on long prefixes: across the 12 and 24 bytes a
// sort step compares at once, ending exactly there, and with bytes above 0x7F (which
// come after every ASCII byte).
std::vector<std::string> PrefixFamily() {
    const std::string base = "Shared-prefix-of-thirty-bytes!";
    const char* tails[] = {"", "a", "B", "\xc3\xa9", "\x7f", "zz.txt", "~1.txt", ".txt", "\xff"};
    const char* numbers[] = {"", "1", "22", "333"};
    std::set<std::string> names;
    for (std::size_t length : {0, 5, 11, 12, 13, 23, 24, 25, 30})
        for (const char* tail : tails)
            for (const char* number : numbers) {
                std::string name = base.substr(0, length) + tail + number;
                if (!name.empty() && name != "." && name != "..")
                    names.insert(name);
            }
    return std::vector<std::string>(names.begin(), names.end());
}

TEST(DirectoryListing, AliasesFollowTheByteOrderOfTheHostNames) {
    std::vector<std::string> family = PrefixFamily();
    std::vector<std::string> few;
    for (std::size_t i = 0; i < family.size(); i += 9)
        few.push_back(family[i]);
    // All the names begin alike: the sort's keys start after the shared bytes.
    std::vector<std::string> prefixed;
    for (const std::string& name : family)
        prefixed.push_back("IMG_2019" + name);
    // A few names are sorted by comparisons, many by their bytes.
    for (const std::vector<std::string>* names : {&few, &family, &prefixed}) {
        SCOPED_TRACE(names->size());
        TempTree tree;
        for (const std::string& name : *names)
            tree.File(name);
        std::vector<std::string> sorted = *names;
        std::sort(sorted.begin(), sorted.end());
        std::vector<std::string> aliases = AssignShortNames(sorted);
        std::vector<std::pair<std::string, std::string>> expected;
        for (std::size_t i = 0; i < sorted.size(); ++i)
            expected.emplace_back(aliases[i], sorted[i]);
        std::sort(expected.begin(), expected.end());

        int fd = open(tree.Root().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        DirectoryListing listing;
        ReadListing(fd, listing, *NewWalkScratch());
        close(fd);
        std::vector<std::pair<std::string, std::string>> listed;
        for (const ListedEntry& entry : listing.entries)
            listed.emplace_back(std::string(listing.Alias(entry)),
                                std::string(listing.HostName(entry)));
        EXPECT_EQ(listed, expected);
    }
}

} // namespace
} // namespace tavorn
