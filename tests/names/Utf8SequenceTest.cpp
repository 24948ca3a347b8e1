// The one UTF-8 rule: every lead byte's range of second bytes, at the edges of each.
#include "names/Utf8Sequence.h"

#include <gtest/gtest.h>

#include <string>

namespace tavorn {
namespace {

TEST(Utf8Sequence, LengthOfWellFormedSequencesOnly) {
    struct {
        std::string bytes;
        std::size_t length;
    } cases[] = {
        {"A", 0},        // ASCII is no sequence
        {"\x80", 0},     // a continuation byte alone
        {"\xC0\x80", 0}, // overlong forms of two bytes
        {"\xC1\xBF", 0},
        {"\xC2\x80", 2}, // U+0080
        {"\xDF\xBF", 2}, // U+07FF
        {"\xC2", 0},     // cut short
        {"\xC2\x7F", 0}, // the second byte not a continuation
        {"\xC2\xC0", 0},
        {"\xE0\x9F\xBF", 0}, // overlong
        {"\xE0\xA0\x80", 3}, // U+0800
        {"\xE1\x80\x80", 3},
        {"\xEC\xBF\xBF", 3},
        {"\xED\x9F\xBF", 3},     // U+D7FF
        {"\xED\xA0\x80", 0},     // U+D800, a surrogate
        {"\xEE\x80\x80", 3},     // U+E000
        {"\xEF\xBF\xBF", 3},     // U+FFFF
        {"\xE2\x82", 0},         // cut short
        {"\xE2\x82\x41", 0},     // the third byte not a continuation
        {"\xF0\x8F\xBF\xBF", 0}, // overlong
        {"\xF0\x90\x80\x80", 4}, // U+10000
        {"\xF3\xBF\xBF\xBF", 4},
        {"\xF4\x8F\xBF\xBF", 4}, // U+10FFFF
        {"\xF4\x90\x80\x80", 0}, // above U+10FFFF
        {"\xF5\x80\x80\x80", 0},
        {"\xF0\x9F\x98", 0},     // cut short
        {"\xF0\x9F\x98\x28", 0}, // the fourth byte not a continuation
        {"\xFF", 0},
        {"\xC3\xA9tail", 2}, // what follows does not count
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Utf8SequenceLength(c.bytes.data(), c.bytes.size()), c.length)
            << testing::PrintToString(c.bytes);
        // The size bounds the read: one byte fewer never makes a whole sequence.
        if (c.length > 0) {
            EXPECT_EQ(Utf8SequenceLength(c.bytes.data(), c.length - 1), 0u);
        }
    }
}

} // namespace
} // namespace tavorn
