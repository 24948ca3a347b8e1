// The platform for Windows hosts: the volumes' drives, 8.3 aliases from the volumes'
// short names (made by the host rules where a volume has none), long-name paths handed
// to wide Win32 calls, one key from standard input, "\r\n" line ends.
#pragma once

#include "platform/Platform.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace tavorn {

// The attributes of a file whose data is elsewhere: offline storage (OFFLINE), a file
// that its opening would fetch (RECALL_ON_OPEN) and a cloud placeholder that its first
// read would fetch (RECALL_ON_DATA_ACCESS); the last two are not in every SDK's headers.
constexpr std::uint32_t kDataElsewhere = 0x00001000u | 0x00040000u | 0x00400000u;

// One entry a directory presents: a directory or a regular file (a file link counts).
struct WinEntry {
    std::string alias;           // unique 8.3 alias within the directory
    std::string name;            // the long name, UTF-8
    std::wstring wide;           // the long name as the volume holds it
    std::uint8_t attrib = 0;     // the volume's bits, masked to the DOS ones
    std::uint64_t size = 0;      // bytes; 0 for a directory
    std::uint64_t writeTime = 0; // last write, 100 ns ticks since 1601 UTC
    bool onDisk = true;          // false when its data is elsewhere (a cloud placeholder, offline)
};

// What a directory read found of one entry, as the system reports it.
struct FoundEntry {
    std::wstring name;
    std::uint32_t attributes = 0; // FILE_ATTRIBUTE_... bits
    std::uint32_t reparseTag = 0; // IO_REPARSE_TAG_..., with FILE_ATTRIBUTE_REPARSE_POINT
    std::uint64_t size = 0;
    std::uint64_t writeTime = 0; // 100 ns ticks since 1601 UTC
};

// A searched directory on the current descent path.
struct WinLevel {
    std::string anchor;            // where the typed path starts: "D:\", "D:", "\" or ""
    std::vector<std::string> key;  // upper-cased components of the path that named it
    std::wstring path;             // its long-name path, without a "\\?\" prefix
    std::vector<WinEntry> entries; // sorted by alias
};

// How local times are broken down while TZ is set.
struct ZoneRule {
    enum Kind {
        kSystem,      // in the system's own zone
        kCLibrary,    // by the C library, in its "EST5EDT" form
        kFixed,       // at a fixed offset (UTC, Etc/GMT+5)
        kWindowsZone, // in a zone of the system's zone data
    };
    Kind kind = kSystem;
    bool known = true;        // false when TZ names no zone this layer can use
    int offsetMinutes = 0;    // kFixed: minutes east of UTC
    std::wstring windowsZone; // kWindowsZone: the zone's key name
};

// Answers the program's questions on a Windows host.
class WindowsPlatform final : public Platform {
  public:
    WindowsPlatform();
    ~WindowsPlatform() override;

    int DriveExists(int driveNumber) override;
    int CurrentDrive() override;
    int GetAttributes(const std::string& path, std::uint8_t& attrib) override;
    int FindFirst(const std::string& pattern, FindRecord& record) override;
    int FindNext(FindRecord& record) override;
    int FindDetails(FindRecord& record) override;
    void FindClose(FindRecord& record) override;
    int HostName(FindRecord& record, std::string& name) override;
    int HostDirectory(const std::string& path, std::string& hostPath) override;
    char HostSeparator() override;
    int OpenArchive(const std::string& path, std::uint64_t& size, bool& absent) override;
    long long ReadArchive(int handle, std::uint64_t offset, void* buffer,
                          std::size_t count) override;
    void CloseArchive(int handle) override;
    int GetKey() override;
    int BreakDownTime(std::uint32_t stamp, bool utc, CalendarTime& out) override;
    const char* GetEnv(const char* name) override;
    int CommandLine(int& argc, char**& argv) override;
    int TimeZoneKnown() override;
    int WriteOut(const char* data, std::size_t count, std::string& error,
                 bool& brokenPipe) override;
    void WriteErr(const char* data, std::size_t count) override;
    int OutputIsTerminal() override;
    int ErrorIsTerminal() override;
    int OutputShowsUnicode() override;
    [[noreturn]] void Exit(int code) override;

  private:
    // The long path of the directory that `parts` below `anchor` names, and the level
    // on the descent path that lists it, if any.
    int ResolveDirectory(const std::string& anchor, const std::vector<std::string>& parts,
                         std::wstring& path, WinLevel*& level);
    // The directory of the last component of `path` and the entry that component names.
    int ResolveLast(const std::string& path, std::wstring& parentPath, WinEntry& entry,
                    bool& listed);

    std::vector<WinLevel*> levels_;      // the descent path, outermost first
    std::vector<void*> archives_;        // open archive handles; a handle is an index here
    std::vector<std::string> arguments_; // the command line's words, UTF-8
    std::vector<char*> argumentTable_;   // pointers into arguments_, a null one last
    std::map<std::string, std::string> environment_; // variables asked for, UTF-8
    ZoneRule zone_;                                  // the zone TZ names, once decided
    bool zoneDecided_ = false;
    int outTerminal_ = -2; // cached answer of OutputIsTerminal
    int errTerminal_ = -2; // cached answer of ErrorIsTerminal
};

// Splits a DOS path into its anchor ("D:\", "D:", "\" or "") and components; false
// when a drive is named by something other than a letter.
bool SplitWindowsPath(const std::string& path, std::string& anchor,
                      std::vector<std::string>& parts);

// Makes `entry` (all but its alias) from what the read of `directory` found; false when
// the entry is not presented: a device, a WSL special file, a directory that is a name
// surrogate (link, junction, mount point), a file link that leads to no file.
bool PresentEntry(const std::wstring& directory, const FoundEntry& found, WinEntry& entry);

// Reads the directory at the long path `path` and returns the entries it presents, with
// their aliases, sorted by alias; empty when it cannot be read.
std::vector<WinEntry> ReadWindowsDirectory(const std::wstring& path);

// Gives the entries of one directory their aliases: `longNames` (UTF-8) with the
// volume's short names beside them (empty where the volume has none).  The volume's
// short name serves when it is a plain 8.3 name no earlier entry took; a long name that
// already is an 8.3 name serves upper-cased; every other entry gets an alias by the
// host rules that no other entry shows.
std::vector<std::string> AssignWindowsAliases(const std::vector<std::string>& longNames,
                                              const std::vector<std::string>& shortNames);

// The words of a command line as the C runtime splits it: the program's name, then each
// argument (blanks separate outside quotes; 2n backslashes and a quote are n backslashes
// and a quote that opens or closes, 2n+1 are n backslashes and a quote; two quotes
// inside quotes are one).
std::vector<std::wstring> SplitCommandLine(const wchar_t* line);

// Opens the archive at the long path `hostPath` that a directory read presented as
// `entry` (or a default entry, when none did): its handle and size, or null with
// `absent` telling that there is nothing to read (gone, empty, no file, or data not on
// the disk, which is never opened) rather than a file that refuses to be read.
void* OpenPresentedArchive(const std::wstring& hostPath, const WinEntry& entry, std::uint64_t& size,
                           bool& absent);

// True when error `error` of opening or first reading an archive means that there is
// nothing to read (it has gone, is no file, has become empty), false when the file is
// there and refuses: denied, opened without sharing or locked by another program
// (ERROR_LOCK_VIOLATION), or a cloud file that cannot be fetched.
bool MeansNothingToRead(std::uint32_t error);

// The UTF-8 form of a wide string, and back (what is no UTF-8 becomes U+FFFD: the
// program's text is UTF-8 from the command line on).
std::string ToUtf8(const std::wstring& wide);
std::wstring ToWide(const std::string& text);

// The path a Win32 call is given for the long path `path`: "\\?\" prefixed when it is too
// long for the plain form.
std::wstring SystemPath(const std::wstring& path);

// Converts the UTF-8 text of `count` bytes at `data`, from `at`, into at most `room`
// (4 or more) UTF-16 units at `out` for WriteConsoleW: "\n" as "\r\n", a byte outside a
// valid UTF-8 sequence as '?'; stops before a character that would not fit whole.  The
// number of units written; `at` moves past the bytes converted.
std::size_t WidenForConsole(const char* data, std::size_t count, std::size_t& at, wchar_t* out,
                            std::size_t room);

// Writes the lines held for the console of standard output (WindowsConsole.cpp) now; a
// failure is reported by the next write of standard output.
void WriteHeldOutput();

// The host's message for error `code` in UTF-8, without its closing period and line end.
std::string SystemMessage(unsigned long code);

// The rule for local times when TZ is `tz` (null: not set): the system's zone for an
// empty value, the C library for its own form, a fixed offset for UTC and the
// Etc/GMT zones, the Windows zone of an IANA name the system has; else the system's
// zone, not known.
ZoneRule ZoneRuleFor(const char* tz);

// The key name of the Windows zone that the IANA zone `iana` is in, or null when the
// table of common zones lacks it.
const wchar_t* WindowsZoneOf(const std::string& iana);

// Packs a last-write time (100 ns ticks since 1601 UTC) into DOS date and time words as
// local time, clamped to 1980-01-01 00:00:00 .. 2107-12-31 23:59:58.
void PackDosTime(std::uint64_t writeTime, std::uint16_t& date, std::uint16_t& time);

} // namespace tavorn
