// The questions the finder asks of its host, behind one small interface.
//
// The logic (app/, names/, walk/, archive/) sees a DOS machine: drives, paths with
// backslashes, directory searches that return 8.3 names with attribute bytes and DOS
// date and time words, one key without echo.  An implementation answers those
// questions for a real host (PosixPlatform) or for a test (a fake tree in memory).
//
// Results follow the program's convention: 0 for yes or success, -1 for no or failure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace tavorn {

// Attribute bits of a directory entry, as DOS reports them.
enum : std::uint8_t {
    kAttrReadOnly = 0x01,
    kAttrHidden = 0x02,
    kAttrSystem = 0x04,
    kAttrVolume = 0x08,
    kAttrDirectory = 0x10,
    kAttrArchive = 0x20,
};

// Calendar fields of a time stamp: years since 1900, month 1-12, day, hour 0-23, minute.
struct CalendarTime {
    int year = 0;
    int month = 0;
    int day = 0;
    int hour = 0;
    int minute = 0;
};

// Implementation-owned state of one directory search level; each platform derives its own.
struct FindState {
    virtual ~FindState() = default;
};

// The search state and current entry of one directory level (the DOS find record).
// `name` and `attrib` are valid after every successful FindFirst or FindNext; `size`,
// `date` and `time` only after FindDetails, which asks the host for them.
struct FindRecord {
    FindRecord();
    ~FindRecord();
    FindRecord(const FindRecord&) = delete;
    FindRecord& operator=(const FindRecord&) = delete;

    std::string name; // the entry's 8.3 alias, upper case, with its dot
    std::uint8_t attrib = 0;
    std::uint64_t size = 0; // bytes; 0 for a directory
    std::uint16_t date = 0; // DOS date word
    std::uint16_t time = 0; // DOS time word
    std::unique_ptr<FindState> state;
};

// What a failure of the host's own was: a call the system failed, which the system's
// message says, or a limit of the host's, which the layer above words.
enum class HostFailureKind {
    kSystem,      // a call failed: the reason is the system's message
    kTooManyNames // a directory holds more names than one listing can
};

// Every question the logic asks of the system.
class Platform {
  public:
    virtual ~Platform();

    // 0 when drive `driveNumber` (1 for A, 3 for C) exists, -1 otherwise.
    virtual int DriveExists(int driveNumber) = 0;
    // The current drive, 0 for A.
    virtual int CurrentDrive() = 0;
    // 0 and the attribute byte in `attrib` when `path` names an entry, -1 otherwise.
    virtual int GetAttributes(const std::string& path, std::uint8_t& attrib) = 0;

    // Starts the search of the directory that `spec` names ("DIR\*.*"); 0 with the first
    // entry in `record`, -1 when the directory cannot be searched or is empty.  Searches
    // nest as the walk's do: one of a directory that is neither a subdirectory of the
    // deepest search in progress nor the directory GetAttributes has just checked may end
    // the searches in progress (their FindNext then returns -1).
    virtual int FindFirst(const std::string& spec, FindRecord& record) = 0;
    // 0 with the next entry in `record`, -1 at the end of the directory.
    virtual int FindNext(FindRecord& record) = 0;
    // Fills the size, date and time of the current entry; -1 when it has vanished.
    virtual int FindDetails(FindRecord& record) = 0;
    // Ends the search and releases what the record holds; safe to call twice.
    virtual void FindClose(FindRecord& record) = 0;
    // The host's own name (UTF-8) of the current entry of `record`, for a listing that
    // names files as the host does: 0, or -1 when its search has ended.
    virtual int HostName(FindRecord& record, std::string& name) = 0;
    // The host's own path of the directory that the walk searches as `path` followed by
    // "\*.*" (a start directory as typed, or a drive "C:" for its root), in the form the
    // host's commands take, without a separator at its end unless it is a root: 0, or -1
    // when it names no directory.
    virtual int HostDirectory(const std::string& path, std::string& hostPath) = 0;
    // The separator the host joins the names of a path with.
    virtual char HostSeparator() = 0;
    // Why the last GetAttributes, FindFirst, FindDetails, OpenArchive or ReadArchive
    // failed, when it failed for want of what the host could give (descriptors, room for a
    // listing, a disk, a network share or memory that failed a call), not for the entry's
    // own sake: 0 with the host's reason in `reason` (the system's message, or, for a
    // limit of the host's own, nothing: `kind` tells, and the layer above words it), after
    // which the walk cannot go on exactly; -1 when the entry was the cause (unreadable,
    // vanished, empty).  A host that never fails so keeps this one.
    virtual int HostFailure(std::string& reason, HostFailureKind& kind);
    // Tells the host the extensions (".ZIP", upper case) of the files the walk will open
    // as archives, before it begins, and the bytes a scan reads first (`firstRead`), so
    // that it may read those ahead; a hint only, which changes nothing of what is listed.
    // A host that reads nothing ahead keeps this one.
    virtual void ExpectArchives(const char* const* extensions, std::size_t count,
                                std::size_t firstRead);
    // Tells the host how many threads may read directories ahead of the walk: `readers`
    // as the user asked (0 for none, at most kMostReadAhead), or kReadAheadByDefault for
    // the host's own choice.  Once, before the first search; no directory is read ahead
    // before it.  A host that reads nothing ahead keeps this one.
    virtual void SetReadAhead(long readers);
    static constexpr long kReadAheadByDefault = -1;
    static constexpr long kMostReadAhead = 256;
    // Called when an allocation fails: gives back memory the host holds beside the walk
    // (directories read ahead), so that the allocation can be tried again; 0 when some
    // was given back, -1 when there is none (the base: none).
    virtual int GiveBackMemory();
    // 0 when the caller runs on the program's own thread, the one that walks and writes;
    // -1 on a thread the host runs beside it (the base: there is none).
    virtual int OnProgramThread();

    // Opens a regular file for reading, never creating it: a handle and the file's size
    // in `size`, or -1.  On -1, `absent` tells that there is nothing to read (the file
    // has gone, is no longer a regular file, or is empty) rather than a file that exists
    // and cannot be read.
    virtual int OpenArchive(const std::string& path, std::uint64_t& size, bool& absent) = 0;
    // Reads up to `count` bytes at `offset`; the count read (0 at the end) or -1.
    virtual long long ReadArchive(int handle, std::uint64_t offset, void* buffer,
                                  std::size_t count) = 0;
    // Closes a handle from OpenArchive.
    virtual void CloseArchive(int handle) = 0;

    // One key from the keyboard (standard input), 0 to 255, without echo; -1 when no key
    // can come any more (end of input or a read error); kKeyResumed when the process was
    // stopped and continued while it waited, so that the caller shows its prompt again
    // (what was on the screen may be gone) and asks once more.
    virtual int GetKey() = 0;
    static constexpr int kKeyResumed = -2;
    // Breaks `stamp` (seconds since 1970 UTC) down as UTC or as local time; 0 or -1.
    virtual int BreakDownTime(std::uint32_t stamp, bool utc, CalendarTime& out) = 0;
    // 0 when local times are in the zone that TZ names (or TZ is not set), -1 when TZ
    // names none the host can use and they are in the host's own zone instead.
    virtual int TimeZoneKnown();
    // The value of an environment variable, or null when it is not set.
    virtual const char* GetEnv(const char* name) = 0;
    // The program's arguments in UTF-8 (argv[0] the program, a null entry last): 0 with
    // `argc` and `argv` replaced by the host's own where it keeps them in another form
    // than main receives (Windows: UTF-16), -1 to keep main's.  The platform owns them.
    virtual int CommandLine(int& argc, char**& argv);

    // Writes bytes to standard output or standard error; 0, or -1 with the error in
    // `error` (the system's message, or its number in decimal when the system has no
    // message for it: the layer above words that) and `brokenPipe` set when the reader has
    // gone.
    virtual int WriteOut(const char* data, std::size_t count, std::string& error,
                         bool& brokenPipe) = 0;
    virtual void WriteErr(const char* data, std::size_t count) = 0;
    // 0 when standard output (standard error) is a terminal.
    virtual int OutputIsTerminal() = 0;
    virtual int ErrorIsTerminal() = 0;
    // 0 when standard output is a terminal that shows UTF-8 text as its characters, so
    // that a name in another character set is best written converted to UTF-8.
    virtual int OutputShowsUnicode() = 0;
    // Ends the process with `code` at once; nothing is flushed here.
    [[noreturn]] virtual void Exit(int code) = 0;
};

// The platform in use: the host's own unless a test installed another.
Platform& Host();
// The host's own platform, defined once by the platform target the program links
// (platform/posix/ or platform/windows/).
Platform& HostPlatform();
// Installs `platform` as the one in use (null restores the host's); for tests.
void SetHost(Platform* platform);

} // namespace tavorn
