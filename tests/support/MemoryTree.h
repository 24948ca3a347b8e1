// A platform holding a small fixed tree in memory, so that the start-path decisions of
// the driver and the walk below them can be driven by arbitrary operands: by the fuzz
// target of the start path, by the test that replays its kept inputs and by the
// start-path and option-scanner tests.
//
//   C:\README.TXT
//   C:\SRC\MAIN.C
//   C:\SRC\LIB\UTIL.C
//   C:\WORK\NOTES.TXT        WORK is the current directory
//   C:\WORK\GAME.ZIP         an archive that has gone when it is opened
//   C:\OLD.ZIP\A.TXT         a directory named like an archive
#pragma once

#include "app/SearchAppObject.h"
#include "names/FileNameRules.h"
#include "output/Console.h"
#include "platform/Platform.h"
#include "state/SearchState.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace tavorn::fuzz {

// The host of a walk over the tree above, whose output goes nowhere.
class MemoryTree final : public Platform {
  public:
    // One entry of the tree: its alias, attribute byte and the index of its directory.
    struct Node {
        const char* name;
        std::uint8_t attrib;
        int parent;
    };

    // The root is node 0, its own parent.
    MemoryTree()
        : nodes{{"", kAttrDirectory, 0},       {"README.TXT", kAttrArchive, 0},
                {"SRC", kAttrDirectory, 0},    {"MAIN.C", kAttrArchive, 2},
                {"LIB", kAttrDirectory, 2},    {"UTIL.C", kAttrArchive, 4},
                {"WORK", kAttrDirectory, 0},   {"NOTES.TXT", kAttrArchive, 6},
                {"GAME.ZIP", kAttrArchive, 6}, {"OLD.ZIP", kAttrDirectory, 0},
                {"A.TXT", kAttrArchive, 9}} {}

    // The node that `path` names, or -1: an optional drive "C:", then components
    // separated by '\' or '/', from the root after a leading separator and from the
    // current directory otherwise; "." stays, ".." goes up but never above the root;
    // names compare in ASCII case only.  An empty path names nothing, as on a host.
    int Resolve(const std::string& path) const {
        if (path.empty())
            return -1;
        std::size_t i = 0;
        if (path.size() >= 2 && path[1] == ':') {
            if (AsciiUpperChar(path[0]) != 'C')
                return -1;
            i = 2;
        }
        int at = kCurrent;
        if (i < path.size() && IsSeparator(path[i]))
            at = 0;
        while (i < path.size()) {
            while (i < path.size() && IsSeparator(path[i]))
                ++i;
            std::size_t end = i;
            while (end < path.size() && !IsSeparator(path[end]))
                ++end;
            std::string part = path.substr(i, end - i);
            i = end;
            if (part.empty() || part == ".")
                continue;
            if ((nodes[at].attrib & kAttrDirectory) == 0)
                return -1;
            if (part == "..") {
                at = nodes[at].parent;
                continue;
            }
            AsciiUpper(part);
            int child = -1;
            for (std::size_t k = 1; k < nodes.size(); ++k)
                if (nodes[k].parent == at && part == nodes[k].name)
                    child = static_cast<int>(k);
            if (child < 0)
                return -1;
            at = child;
        }
        return at;
    }

    int DriveExists(int driveNumber) override { return driveNumber == 3 ? 0 : -1; }
    int CurrentDrive() override { return 2; }
    int GetAttributes(const std::string& path, std::uint8_t& attrib) override {
        int node = Resolve(path);
        if (node < 0)
            return -1;
        attrib = nodes[node].attrib;
        return 0;
    }

    int FindFirst(const std::string& spec, FindRecord& record) override {
        // The walker asks for "DIR\*.*": the directory is what stands before the last
        // separator.
        std::size_t cut = spec.find_last_of("\\/");
        int dir = cut == std::string::npos ? kCurrent : Resolve(spec.substr(0, cut + 1));
        if (dir < 0 || (nodes[dir].attrib & kAttrDirectory) == 0)
            return -1;
        auto* state = new Listing;
        for (std::size_t k = 1; k < nodes.size(); ++k)
            if (nodes[k].parent == dir)
                state->entries.push_back(static_cast<int>(k));
        record.state.reset(state);
        return Current(record);
    }
    int FindNext(FindRecord& record) override {
        auto* state = static_cast<Listing*>(record.state.get());
        if (!state)
            std::abort(); // a search that was never started, or already closed
        ++state->index;
        return Current(record);
    }
    int FindDetails(FindRecord& record) override {
        record.size = (record.attrib & kAttrDirectory) ? 0 : 7;
        record.date = (13 << 9) | (6 << 5) | 10; // 1993-06-10
        record.time = (21 << 11) | (5 << 5);     // 21:05
        return 0;
    }
    void FindClose(FindRecord& record) override { record.state.reset(); }
    // Host names are the aliases in lower case, joined by '/'.
    int HostName(FindRecord& record, std::string& name) override {
        auto* state = static_cast<Listing*>(record.state.get());
        if (!state || state->index >= state->entries.size())
            return -1;
        name = nodes[state->entries[state->index]].name;
        for (char& c : name)
            c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 0x20 : c);
        return 0;
    }
    int HostDirectory(const std::string& path, std::string& hostPath) override {
        int node = Resolve(path + "\\");
        if (node < 0)
            return -1;
        hostPath.clear();
        for (; node != 0; node = nodes[node].parent)
            hostPath.insert(0, "/" + std::string(nodes[node].name));
        if (hostPath.empty())
            hostPath = "/";
        for (char& c : hostPath)
            c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 0x20 : c);
        return 0;
    }
    char HostSeparator() override { return '/'; }

    int OpenArchive(const std::string&, std::uint64_t&, bool& absent) override {
        absent = true;
        return -1;
    }
    long long ReadArchive(int, std::uint64_t, void*, std::size_t) override { std::abort(); }
    void CloseArchive(int) override { std::abort(); }

    int GetKey() override { return 'Y'; }
    int BreakDownTime(std::uint32_t, bool, CalendarTime& out) override {
        out = CalendarTime{93, 6, 10, 21, 5};
        return 0;
    }
    const char* GetEnv(const char*) override { return nullptr; }

    int WriteOut(const char* data, std::size_t count, std::string&, bool&) override {
        out.append(data, count);
        return 0;
    }
    void WriteErr(const char* data, std::size_t count) override { err.append(data, count); }
    int OutputIsTerminal() override { return -1; }
    int ErrorIsTerminal() override { return errorIsTerminal ? 0 : -1; }
    int OutputShowsUnicode() override { return -1; }
    // Nothing the driver is asked here may end the process: reaching this is a fault.
    [[noreturn]] void Exit(int) override { std::abort(); }

    std::string out;              // what was written to standard output
    std::string err;              // and to standard error
    bool errorIsTerminal = false; // what ErrorIsTerminal answers

  private:
    // The directory "C:\WORK".
    static constexpr int kCurrent = 6;

    // The entries of one directory being searched, by node index.
    struct Listing : FindState {
        std::vector<int> entries;
        std::size_t index = 0;
    };

    static bool IsSeparator(char c) { return c == '\\' || c == '/'; }

    int Current(FindRecord& record) {
        auto* state = static_cast<Listing*>(record.state.get());
        if (state->index >= state->entries.size())
            return -1;
        const Node& node = nodes[state->entries[state->index]];
        record.name = node.name;
        record.attrib = node.attrib;
        return 0;
    }

    std::vector<Node> nodes;
};

// Splits `size` bytes at `data` into operands at zero bytes and line feeds (at most
// eight; a first byte 01h selects plain lines, 02h plain lines of host names), then runs what the
// driver does with them before and during the search: StripBackslash, ResolveStartPath,
// CheckPatterns and, when those accept, the walk and the summary, all against the tree above.
// Aborts when a result breaks what the driver promises; returns what the run wrote to standard
// output.
inline std::string CheckStartPath(const unsigned char* data, std::size_t size) {
    // A first byte 01h asks for plain lines, as -p would, 02h for plain lines of host
    // names, as -l -p would; it is not part of an operand.
    const bool plainList = size > 0 && (data[0] == 1 || data[0] == 2);
    const bool hostNames = size > 0 && data[0] == 2;
    std::vector<std::string> operands(1);
    for (std::size_t i = plainList ? 1 : 0; i < size; ++i) {
        if (data[i] == 0 || data[i] == '\n') {
            if (operands.size() == 8)
                break;
            operands.emplace_back();
        } else {
            operands.back() += static_cast<char>(data[i]);
        }
    }

    for (const std::string& operand : operands) {
        std::string stripped = operand;
        SearchAppObject::StripBackslash(stripped);
        if (stripped.size() + 1 < operand.size() ||
            operand.compare(0, stripped.size(), stripped) != 0)
            std::abort();
    }

    MemoryTree tree;
    SetHost(&tree);
    std::vector<char*> argv;
    for (std::string& operand : operands)
        argv.push_back(operand.data());
    argv.push_back(nullptr);
    {
        SearchAppObject app(static_cast<int>(operands.size()), argv.data());
        if (app.ResolveStartPath() == 0) {
            // The start path is either the first operand or the current drive, and
            // the patterns are what follows it.
            if (app.startPath.empty() || app.argv < argv.data() || app.argv > argv.data() + 1)
                std::abort();
            if (*app.argv && app.CheckPatterns() == 0) {
                for (char** p = app.argv; *p; ++p)
                    for (const char* c = *p; *c; ++c)
                        if (*c >= 'a' && *c <= 'z')
                            std::abort(); // a pattern left in lower case
                plain = plainList ? 1 : 0;
                longNames = hostNames ? 1 : 0;
                app.RunSearch();
                if (!plain)
                    ShowTotals();
                longNames = 0;
            }
        }
    }
    FlushOut();
    SetHost(nullptr);
    // Host names are the tree's paths from its root: every line begins with '/'.
    if (hostNames) {
        for (std::size_t at = 0; at < tree.out.size();) {
            if (tree.out[at] != '/')
                std::abort();
            std::size_t end = tree.out.find('\n', at);
            at = end == std::string::npos ? tree.out.size() : end + 1;
        }
    }
    return tree.out;
}

} // namespace tavorn::fuzz
