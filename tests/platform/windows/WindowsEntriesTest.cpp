// Which entries a Windows directory read presents, and how, from what the system found:
// links, junctions and WSL's special files left out, cloud placeholders and every other
// reparse point taken as they are, files whose data is elsewhere marked and never
// opened; and what a failed open or first read of an archive means.  Wine makes no
// reparse point, no placeholder and no byte-range lock that a read would meet, so these
// go through the layer's own seam.
#include "platform/windows/WindowsPlatform.h"
#include "support/TempTree.h"

#include <gtest/gtest.h>

#include <windows.h>

namespace tavorn {
namespace {

constexpr std::uint32_t kReparse = FILE_ATTRIBUTE_REPARSE_POINT;
constexpr std::uint32_t kDir = FILE_ATTRIBUTE_DIRECTORY;
constexpr std::uint32_t kArchive = FILE_ATTRIBUTE_ARCHIVE;
constexpr std::uint32_t kOffline = FILE_ATTRIBUTE_OFFLINE;
constexpr std::uint32_t kRecallOnOpen = 0x00040000u;
constexpr std::uint32_t kRecallOnDataAccess = 0x00400000u;

TEST(WindowsEntries, OnlyNameSurrogatesAndSpecialFilesAreLeftOut) {
    test::TempTree tree;
    tree.File("target.zip", "12345");
    std::wstring directory(tree.Root().begin(), tree.Root().end());
    struct {
        const wchar_t* name;
        std::uint32_t attributes;
        std::uint32_t tag;
        bool presented;
        std::uint8_t attrib;
        std::uint64_t size;
        bool onDisk;
    } cases[] = {
        {L"plain.zip", kArchive, 0, true, kAttrArchive, 100, true},
        {L"sub", kDir, 0, true, kAttrDirectory, 0, true},
        {L"junction", kDir | kReparse, 0xA0000003u, false, 0, 0, true}, // mount point
        {L"dirlink", kDir | kReparse, 0xA000000Cu, false, 0, 0, true},  // symbolic link
        {L"no-tag", kDir | kReparse, 0, false, 0, 0, true},             // wine's links
        {L"wsl-link", kReparse, 0xA000001Du, false, 0, 0, true},        // leads nowhere here
        {L"wsl-dirlink", kDir | kReparse, 0xA000001Du, false, 0, 0, true},
        {L"socket", kReparse | kArchive, 0x80000023u, false, 0, 0, true}, // WSL's AF_UNIX
        {L"fifo", kReparse | kArchive, 0x80000024u, false, 0, 0, true},
        {L"chr", kReparse, 0x80000025u, false, 0, 0, true},
        {L"blk", kReparse, 0x80000026u, false, 0, 0, true},
        {L"nul", FILE_ATTRIBUTE_DEVICE, 0, false, 0, 0, true},
        // OneDrive: a folder not yet fetched, a file whose data is in the cloud.
        {L"OneDrive", kDir | kReparse | kRecallOnOpen, 0x9000701Au, true, kAttrDirectory, 0, false},
        {L"cloud.zip", kArchive | kReparse | kRecallOnDataAccess, 0x9000001Au, true, kAttrArchive,
         100, false},
        // A storage manager's stub that its opening would bring back.
        {L"stub.zip", kArchive | kReparse | kRecallOnOpen, 0x80000006u, true, kAttrArchive, 100,
         false},
        {L"recall.zip", kArchive | kRecallOnOpen, 0, true, kAttrArchive, 100, false},
        {L"tape.zip", kArchive | kOffline, 0, true, kAttrArchive, 100, false},
        {L"dedup.zip", kArchive | kReparse, 0x80000013u, true, kAttrArchive, 100, true},
        {L"wof.zip", kArchive | kReparse, 0x80000017u, true, kAttrArchive, 100, true},
        // A file link shows as its target: size and attributes of the file.
        {L"target.zip", kReparse, 0xA000000Cu, true, kAttrArchive, 5, true},
    };
    for (const auto& c : cases) {
        FoundEntry found;
        found.name = c.name;
        found.attributes = c.attributes;
        found.reparseTag = c.tag;
        found.size = 100;
        WinEntry entry;
        std::string name(found.name.begin(), found.name.end());
        ASSERT_EQ(PresentEntry(directory, found, entry), c.presented) << name;
        if (!c.presented)
            continue;
        EXPECT_EQ(entry.name, name);
        EXPECT_EQ(entry.attrib & (kAttrDirectory | kAttrArchive), c.attrib) << name;
        EXPECT_EQ(entry.size, c.size) << name;
        EXPECT_EQ(entry.onDisk, c.onDisk) << name;
    }
}

TEST(WindowsFiles, ArchivesWhoseDataIsElsewhereAreNeverOpened) {
    test::TempTree tree;
    tree.File("arc.zip", "PK\x03\x04 and more");
    std::string path = tree.Path("arc.zip");
    std::wstring hostPath(path.begin(), path.end());
    // Another program holds the file without sharing it: an open would be refused.
    HANDLE holder = CreateFileW(hostPath.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    struct {
        bool onDisk;
        bool absent; // nothing to read, not a refusal: no open was tried
    } cases[] = {{false, true}, {true, false}};
    for (const auto& c : cases) {
        WinEntry entry;
        entry.wide = L"arc.zip";
        entry.attrib = kAttrArchive;
        entry.onDisk = c.onDisk;
        std::uint64_t size = 0;
        bool absent = !c.absent;
        EXPECT_EQ(OpenPresentedArchive(hostPath, entry, size, absent), nullptr) << c.onDisk;
        EXPECT_EQ(absent, c.absent) << c.onDisk;
    }
    CloseHandle(holder);
    // Free again, the file on the disk opens.
    WinEntry entry;
    std::uint64_t size = 0;
    bool absent = true;
    void* file = OpenPresentedArchive(hostPath, entry, size, absent);
    ASSERT_NE(file, nullptr);
    EXPECT_FALSE(absent);
    EXPECT_EQ(size, 13u);
    CloseHandle(file);
}

TEST(WindowsFiles, FailedOpensAndReadsTellNothingToReadFromRefusal) {
    struct {
        std::uint32_t error;
        bool nothing;
    } cases[] = {
        {ERROR_FILE_NOT_FOUND, true},
        {ERROR_PATH_NOT_FOUND, true},
        {ERROR_INVALID_NAME, true},
        {ERROR_DIRECTORY, true},
        {ERROR_HANDLE_EOF, true}, // emptied since the directory was read
        {ERROR_ACCESS_DENIED, false},
        {ERROR_SHARING_VIOLATION, false},
        {ERROR_LOCK_VIOLATION, false}, // a byte-range lock of another program
        {362, false},                  // ERROR_CLOUD_FILE_PROVIDER_NOT_RUNNING
    };
    for (const auto& c : cases)
        EXPECT_EQ(MeansNothingToRead(c.error), c.nothing) << c.error;
}

} // namespace
} // namespace tavorn
