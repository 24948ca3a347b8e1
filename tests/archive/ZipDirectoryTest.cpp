// The central directory of a ZIP archive, read for members whose sizes follow their
// data: what its end record declares is checked against the file, it is read in pieces
// of a bounded size, and it gives every member its sizes in whatever order it lists them.
// The runs are made under a memory limit, so that a large allocation fails the test.
#include "support/MemberLines.h"
#include "support/RunTavorn.h"
#include "support/TempTree.h"
#include "support/ZipBytes.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

namespace tavorn::test {
namespace {

using namespace zip;

const char kBadHeader[] =
    "Object 'void SearchZipObject::Run()' : UNKNOWN archive header 'ARC\\TEST.ZIP'\n";
const char kWhen[] = "Jun-10-93   9:05p";
// The memory a run may take, far below what the archives below declare.
const int kLimitMib = 64;

// Runs the binary in `cwd` with at most kLimitMib of memory: prlimit on the address
// space, or, for a sanitizer build (which cannot start under such a limit), the
// sanitizer's own bound on one allocation.
RunResult RunWithMemoryLimit(const std::string& cwd, const std::vector<std::string>& args) {
    TempTree scratch;
    std::string limit = "prlimit --as=" + std::to_string(kLimitMib << 20) + " ";
    std::string probe =
        limit + Quoted(TavornBinary()) + " -h >/dev/null 2>" + Quoted(scratch.Path("probe"));
    std::string launcher;
    if (Shell(probe) == 0) {
        launcher = limit;
    } else if (ReadFile(scratch.Path("probe")).find("Sanitizer") != std::string::npos) {
        launcher = "env ASAN_OPTIONS=max_allocation_size_mb=" + std::to_string(kLimitMib) +
                   ":allocator_may_return_null=0 ";
    } else {
        ADD_FAILURE() << "cannot run the binary under a memory limit: "
                      << ReadFile(scratch.Path("probe"));
        return {};
    }
    std::string command = "cd " + Quoted(cwd) + " && unset TAVORN TZ; timeout -s KILL 60 " +
                          launcher + Quoted(TavornBinary());
    for (const std::string& a : args)
        command += " " + Quoted(a);
    command += " <&- >" + Quoted(scratch.Path("out")) + " 2>" + Quoted(scratch.Path("err"));
    RunResult r;
    r.exitCode = Shell(command);
    r.out = ReadFile(scratch.Path("out"));
    r.err = ReadFile(scratch.Path("err"));
    return r;
}

// A member whose sizes follow its data, with sizes in the header only when `inHeader`.
ZipMember Streamed(const std::string& name, const std::string& data, bool inHeader) {
    ZipMember m;
    m.name = name;
    m.data = data;
    m.flags = 8;
    if (inHeader)
        m.packedField = static_cast<std::int64_t>(data.size());
    m.descriptor = Descriptor(m, true, false);
    return m;
}

// An end record that declares a directory of 256 MiB behind one member, in a sparse
// file that holds little more than the member and the record: the member is listed with
// its header's sizes, and the hole where the directory would be ends the scan.
TEST(ZipDirectory, DeclaredDirectoryLargerThanMemoryIsNeverHeldWhole) {
    const std::uint32_t declared = 256u << 20;
    TempTree tree;
    std::string local = LocalBytes(Streamed("a.txt", "alpha", true));
    tree.File("arc/test.zip", local);
    {
        std::fstream file(tree.Path("arc/test.zip"),
                          std::ios::in | std::ios::out | std::ios::binary);
        file.seekp(static_cast<std::streamoff>(local.size()) + declared);
        std::string end = EndRecord(1, declared, static_cast<std::uint32_t>(local.size()));
        file.write(end.data(), static_cast<std::streamsize>(end.size()));
        ASSERT_TRUE(file.good());
    }
    RunResult r = RunWithMemoryLimit(tree.Root(), {"-a", "arc", "*.*"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, kBadHeader);
    std::vector<MemberLine> listed = MemberLines(r.out);
    ASSERT_EQ(listed.size(), 1u) << r.out;
    EXPECT_EQ(listed[0], (MemberLine{'*', "a.txt", 5, kWhen})) << Show(listed[0]);
}

// Members whose headers hold no sizes get them from the directory, in the order of the
// local headers, the reverse, and every other one, with more members than the reader
// keeps ahead of the scan.
TEST(ZipDirectory, EveryOrderOfTheDirectoryGivesEveryMemberItsSizes) {
    const std::size_t count = 20000;
    std::vector<ZipMember> members;
    std::vector<MemberLine> expected;
    for (std::size_t i = 0; i < count; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "m%05zu.txt", i);
        std::string data(i % 7 + 1, 'd');
        members.push_back(Streamed(name, data, false));
        expected.push_back({'*', name, data.size(), kWhen});
    }
    std::vector<std::size_t> inOrder, reversed, alternate;
    for (std::size_t i = 0; i < count; ++i) {
        inOrder.push_back(i);
        reversed.push_back(count - 1 - i);
        alternate.push_back(i < count / 2 ? 2 * i : 2 * (i - count / 2) + 1);
    }
    struct OrderCase {
        const char* what;
        const std::vector<std::size_t>& order;
    } cases[] = {{"in order", inOrder}, {"reversed", reversed}, {"evens, then odds", alternate}};
    for (const OrderCase& c : cases) {
        SCOPED_TRACE(c.what);
        TempTree tree;
        tree.File("arc/test.zip", ZipArchive(members, "", c.order));
        RunResult r = RunWithMemoryLimit(tree.Root(), {"-a", "arc", "*.*"});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.err, "");
        std::vector<MemberLine> listed = MemberLines(r.out);
        ASSERT_EQ(listed.size(), expected.size());
        for (std::size_t i = 0; i < count; ++i)
            ASSERT_EQ(listed[i], expected[i])
                << Show(listed[i]) << " instead of " << Show(expected[i]);
    }
}

} // namespace
} // namespace tavorn::test
