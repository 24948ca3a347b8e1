// The platform for POSIX hosts: one drive C: rooted at "/", 8.3 aliases for host names,
// directory searches relative to the parent's descriptor, one key from descriptor 0.
#pragma once

#include "platform/Platform.h"

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

namespace tavorn {

// One entry a directory presents: a directory or a regular file (a link to one counts).
struct HostEntry {
    std::string alias;  // unique 8.3 alias within the directory
    std::string host;   // the name on the host
    std::uint8_t attrib = 0;
};

struct ReadAheadSlot;
class DirectoryReadAhead;

// How many subdirectories of one level are read ahead at a time.
constexpr std::size_t kReadAheadPerLevel = 4;

// A subdirectory of a level handed to the read-ahead thread: its entry and its slot.
struct ReadAheadTicket {
    std::size_t index = 0;
    ReadAheadSlot* slot = nullptr;
};

// An open directory on the current descent path: its listing and its descriptor.
struct HostLevel {
    std::vector<std::string> key;  // upper-cased components of the path that named it
    bool absolute = false;         // the key starts at the root, not the working directory
    int fd = -1;                   // -1 while closed to save descriptors; see LevelFd
    dev_t dev = 0;
    ino_t ino = 0;
    HostLevel* parent = nullptr;   // the level it was found in, for reopening; may be null
    std::string hostName;          // its name in `parent`
    std::vector<HostEntry> entries; // sorted by alias
    ReadAheadTicket ahead[kReadAheadPerLevel]; // subdirectories being read ahead, in order
    std::size_t aheadCount = 0;
    std::size_t aheadNext = 0;     // the first entry not yet considered for reading ahead
    ReadAheadSlot* chainSlot = nullptr; // a held slot whose chain[chainPos] lists an entry
    std::size_t chainPos = 0;
};

// Answers the program's questions on a POSIX host.
class PosixPlatform final : public Platform {
  public:
    PosixPlatform();
    ~PosixPlatform() override;

    int DriveExists(int driveNumber) override;
    int CurrentDrive() override;
    int GetAttributes(const std::string& path, std::uint8_t& attrib) override;
    int FindFirst(const std::string& spec, FindRecord& record) override;
    int FindNext(FindRecord& record) override;
    int FindDetails(FindRecord& record) override;
    void FindClose(FindRecord& record) override;
    int OpenArchive(const std::string& path, std::uint64_t& size, bool& absent) override;
    long long ReadArchive(int handle, std::uint64_t offset, void* buffer,
                          std::size_t count) override;
    void CloseArchive(int handle) override;
    int GetKey() override;
    int BreakDownTime(std::uint32_t stamp, bool utc, CalendarTime& out) override;
    const char* GetEnv(const char* name) override;
    int WriteOut(const char* data, std::size_t count, std::string& error,
                 bool& brokenPipe) override;
    void WriteErr(const char* data, std::size_t count) override;
    int OutputIsTerminal() override;
    int ErrorIsTerminal() override;
    [[noreturn]] void Exit(int code) override;

  private:

    int ResolveDirectory(const std::vector<std::string>& parts, bool absolute, int& fd,
                         bool& owned, HostLevel*& level);
    int ResolveParent(const std::string& path, int& dirFd, bool& owned, HostLevel*& level,
                      std::string& last);
    int LevelFd(HostLevel* level);
    void TrimDescriptors();
    const HostEntry* Lookup(HostLevel* level, const std::string& component);
    void FillReadAhead(HostLevel* level, std::size_t depth);
    int TakeReadAhead(HostLevel* level, std::size_t index, std::vector<HostEntry>& listing,
                      dev_t& dev, ino_t& ino, ReadAheadSlot*& held);
    int TakeChain(HostLevel* level, std::size_t index, std::vector<HostEntry>& listing,
                  dev_t& dev, ino_t& ino, ReadAheadSlot*& below, std::size_t& belowPos);
    void DropReadAhead(HostLevel* level);

    std::vector<HostLevel*> levels_; // the descent path, outermost first
    int outTerminal_ = -2;           // cached answer of OutputIsTerminal
    int errTerminal_ = -2;           // cached answer of ErrorIsTerminal
    DirectoryReadAhead* readAhead_ = nullptr; // made when first needed
    bool readAheadFailed_ = false;   // no reader thread could be made: read everything here
};

// Splits a DOS path into components; false for a drive other than C:.  `absolute` is
// set when the path starts at the root.
bool SplitHostPath(const std::string& path, std::vector<std::string>& parts, bool& absolute);

// Reads every entry of the open directory `fd` and returns those it presents, with
// their aliases, sorted by alias.
std::vector<HostEntry> ReadHostDirectory(int fd);

// The same into `entries`, reusing the strings already there; safe on any thread.
void ReadHostListing(int fd, std::vector<HostEntry>& entries);

// Packs a modification time into DOS date and time words as local time, clamped to
// 1980-01-01 00:00:00 .. 2107-12-31 23:59:58.
void PackDosTime(long long seconds, std::uint16_t& date, std::uint16_t& time);

} // namespace tavorn
