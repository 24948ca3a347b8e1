// The option scanner's letters that take an argument: in the same word, in the next, or
// missing.
#include "app/GetOpt.h"
#include "output/FixedTexts.h"
#include "support/MemoryTree.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tavorn {
namespace {

TEST(GetOpt, LettersThatTakeAnArgument) {
    struct Step {
        int letter;
        const char* argument; // optarg after the letter; null for none
    };
    struct {
        std::vector<std::string> words; // argv after the program's name
        std::vector<Step> steps;        // up to the -1 that ends the options
        int end;                        // optind then
        const char* error;              // the letter of a missing-argument line, or null
    } cases[] = {
        {{"-fvalue", "x"}, {{'f', "value"}}, 2, nullptr},
        {{"-f", "value", "x"}, {{'f', "value"}}, 3, nullptr},
        {{"-af", "v"}, {{'a', nullptr}, {'f', "v"}}, 3, nullptr},
        {{"-fa", "x"}, {{'f', "a"}}, 2, nullptr},
        {{"-f", "-a", "x"}, {{'f', "-a"}}, 3, nullptr}, // taken even when it looks like one
        {{"-f", "--"}, {{'f', "--"}}, 3, nullptr},
        {{"-f", "v", "-a", "w"}, {{'f', "v"}, {'a', nullptr}}, 4, nullptr},
        {{"-f"}, {{'?', nullptr}}, 2, "f"},
        {{"-af"}, {{'a', nullptr}, {'?', nullptr}}, 2, "f"},
    };
    for (const auto& c : cases) {
        fuzz::MemoryTree host; // collects the error lines
        SetHost(&host);
        std::vector<std::string> storage = {"prog"};
        storage.insert(storage.end(), c.words.begin(), c.words.end());
        std::vector<char*> argv;
        for (std::string& word : storage)
            argv.push_back(word.data());
        argv.push_back(nullptr);
        const int argc = static_cast<int>(storage.size());
        optind = 1;
        optinword = 1;
        opterr = 1;
        optarg = nullptr;
        const std::string row = c.words[0] + (c.words.size() > 1 ? " " + c.words[1] : "");
        for (const Step& step : c.steps) {
            optarg = nullptr;
            ASSERT_EQ(getopt(argc, argv.data(), "af:"), step.letter) << row;
            if (step.argument) {
                EXPECT_STREQ(optarg, step.argument) << row;
            } else {
                EXPECT_EQ(optarg, nullptr) << row;
            }
        }
        if (c.steps.back().letter != '?') {
            EXPECT_EQ(getopt(argc, argv.data(), "af:"), -1) << row;
        }
        EXPECT_EQ(optind, c.end) << row;
        FlushOut();
        EXPECT_EQ(host.err, c.error ? std::string("prog") + texts::kMissingArgument + c.error + "\n"
                                    : std::string())
            << row;
        SetHost(nullptr);
    }
    optind = 1;
    optinword = 1;
}

} // namespace
} // namespace tavorn
