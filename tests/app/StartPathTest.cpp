// The start directory and the pattern list, decided against a fake host, so that the
// operands whose walk would start at the root of the machine never walk it.
#include "output/Console.h"
#include "output/FixedTexts.h"
#include "app/SearchAppObject.h"
#include "output/SearchState.h"
#include "platform/Platform.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

namespace tavorn {
namespace {

// A host with one drive C:, a directory SRC at its root holding MAIN.C, a file README
// at the root, and output collected in a string.
class FakeHost : public Platform {
  public:
    struct State : FindState {
        std::vector<std::pair<std::string, std::uint8_t>> entries;
        std::size_t index = 0;
    };
    std::map<std::string, std::vector<std::pair<std::string, std::uint8_t>>> dirs = {
        {"C:", {{"README", kAttrArchive}, {"SRC", kAttrDirectory}}},
        {"C:\\SRC", {{"MAIN.C", kAttrArchive}}},
        {"SRC", {{"MAIN.C", kAttrArchive}}},
    };
    std::string out;

    int DriveExists(int drive) override { return drive == 3 ? 0 : -1; }
    int CurrentDrive() override { return 2; }
    int GetAttributes(const std::string& path, std::uint8_t& attrib) override {
        std::string upper = path;
        for (char& c : upper)
            c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
        if (dirs.count(upper)) {
            attrib = kAttrDirectory;
            return 0;
        }
        if (upper == "README" || upper == "C:\\README") {
            attrib = kAttrArchive;
            return 0;
        }
        return -1;
    }
    int FindFirst(const std::string& spec, FindRecord& record) override {
        auto it = dirs.find(spec.substr(0, spec.size() - 4)); // strip "\*.*"
        if (it == dirs.end())
            return -1;
        auto* state = new State;
        state->entries = it->second;
        record.state.reset(state);
        return Current(record);
    }
    int FindNext(FindRecord& record) override {
        ++static_cast<State*>(record.state.get())->index;
        return Current(record);
    }
    int FindDetails(FindRecord& record) override {
        record.size = 7;
        record.date = (13 << 9) | (6 << 5) | 10; // 1993-06-10
        record.time = (21 << 11) | (5 << 5);     // 21:05
        return 0;
    }
    void FindClose(FindRecord& record) override { record.state.reset(); }
    int OpenArchive(const std::string&, std::uint64_t&, bool& absent) override {
        absent = true;
        return -1;
    }
    long long ReadArchive(int, std::uint64_t, void*, std::size_t) override { return -1; }
    void CloseArchive(int) override {}
    int GetKey() override { return -1; }
    int BreakDownTime(std::uint32_t, bool, CalendarTime&) override { return -1; }
    const char* GetEnv(const char*) override { return nullptr; }
    int WriteOut(const char* data, std::size_t count, std::string&, bool&) override {
        out.append(data, count);
        return 0;
    }
    void WriteErr(const char* data, std::size_t count) override { err.append(data, count); }
    int OutputIsTerminal() override { return -1; }
    int ErrorIsTerminal() override { return errorIsTerminal ? 0 : -1; }

    std::string err;
    bool errorIsTerminal = false;
    void Exit(int) override { std::abort(); }

  private:
    int Current(FindRecord& record) {
        auto* state = static_cast<State*>(record.state.get());
        if (state->index >= state->entries.size())
            return -1;
        record.name = state->entries[state->index].first;
        record.attrib = state->entries[state->index].second;
        return 0;
    }
};

class StartPath : public ::testing::Test {
  protected:
    void SetUp() override { SetHost(&host); }
    void TearDown() override { SetHost(nullptr); }
    FakeHost host;
};

TEST_F(StartPath, OperandsThatWalkFromTheRootOfTheCurrentDrive) {
    struct {
        std::vector<std::string> operands;
        std::string startPath;
        std::vector<std::string> patterns;
    } cases[] = {
        {{"c:\\", "*.txt"}, "C:", {"*.TXT"}},
        {{"*.c"}, "C:", {"*.C"}},
        {{"readme"}, "C:", {"README"}},
        {{"src\\", "*.c"}, "SRC", {"*.C"}},
        {{"C:\\SRC", "*.C", "x.h"}, "C:\\SRC", {"*.C", "X.H"}},
    };
    for (auto& c : cases) {
        std::vector<std::string> storage(c.operands);
        std::vector<char*> argv;
        for (std::string& s : storage)
            argv.push_back(s.data());
        argv.push_back(nullptr);
        SearchAppObject app(static_cast<int>(c.operands.size()), argv.data());
        ASSERT_EQ(app.ResolveStartPath(), 0) << c.operands[0];
        ASSERT_EQ(app.CheckPatterns(), 0) << c.operands[0];
        EXPECT_EQ(app.startPath, c.startPath) << c.operands[0];
        std::vector<std::string> patterns;
        for (char** p = app.argv; *p; ++p)
            patterns.push_back(*p);
        EXPECT_EQ(patterns, c.patterns) << c.operands[0];
    }
}

TEST_F(StartPath, WalkFromTheRootListsWithTheDrivePrefix) {
    std::string operand = "*.c";
    char* argv[] = {operand.data(), nullptr};
    SearchAppObject app(1, argv);
    ASSERT_EQ(app.ResolveStartPath(), 0);
    ASSERT_EQ(app.CheckPatterns(), 0);
    plain = 1; // no banner, bare paths
    app.RunSearch();
    plain = 0;
    FlushOut();
    EXPECT_EQ(host.out, "C:\\SRC\\MAIN.C\n");
}

// A first operand that names no directory becomes a pattern and the walk starts at the
// root; on a terminal a note says so when the operand looks like a mistyped directory.
TEST_F(StartPath, MistypedStartDirectoryIsNotedOnATerminalOnly) {
    const std::string note =
        std::string(texts::kNoStartDirectory) + "tols" + texts::kSearchFromRoot + "C:" +
        texts::kSearchFromRootEnd;
    struct {
        std::vector<std::string> operands;
        bool errorIsTerminal;
        std::string err;
    } cases[] = {
        {{"tols", "*.txt"}, true, note},
        {{"tols", "*.txt", "*.c"}, true, note},
        {{"tols", "*.txt"}, false, ""},
        {{"tols"}, true, ""},               // a lone operand: the pattern itself
        {{"to?s", "*.txt"}, true, ""},      // a wildcard: meant as a pattern
        {{"tol*", "*.txt"}, true, ""},
        {{"*.c", "*.h"}, true, ""},
        {{"src", "*.c"}, true, ""},         // a directory: the start
        {{"c:", "*.c"}, true, ""},          // a drive: the start
        {{"readme", "*.c"}, true,           // a file is no directory
         std::string(texts::kNoStartDirectory) + "readme" + texts::kSearchFromRoot + "C:" +
             texts::kSearchFromRootEnd},
        {{"t\x1bls", "*.c"}, true,         // its control bytes made safe
         std::string(texts::kNoStartDirectory) + "t?ls" + texts::kSearchFromRoot + "C:" +
             texts::kSearchFromRootEnd},
    };
    for (auto& c : cases) {
        host.err.clear();
        host.errorIsTerminal = c.errorIsTerminal;
        std::vector<std::string> storage(c.operands);
        std::vector<char*> argv;
        for (std::string& s : storage)
            argv.push_back(s.data());
        argv.push_back(nullptr);
        SearchAppObject app(static_cast<int>(c.operands.size()), argv.data());
        ASSERT_EQ(app.ResolveStartPath(), 0) << c.operands[0];
        ASSERT_EQ(app.CheckPatterns(), 0) << c.operands[0];
        app.NoteMissingStart();
        EXPECT_EQ(host.err, c.err) << c.operands[0] << " terminal " << c.errorIsTerminal;
    }
}

} // namespace
} // namespace tavorn
