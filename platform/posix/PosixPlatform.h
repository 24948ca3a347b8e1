// The platform for POSIX hosts: one drive C: rooted at "/", 8.3 aliases for host names,
// directory searches relative to the parent's descriptor, one key from descriptor 0.
// This header holds the layer's class; the structures its files share are in
// DirectoryListing.h and LevelChain.h, and HACKING.md maps the files of the layer.
#pragma once

#include "platform/Platform.h"
#include "platform/posix/HostFailureNote.h"
#include "platform/posix/LevelChain.h"

#include <pthread.h>

#include <cstdint>
#include <string>
#include <vector>

namespace tavorn {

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
    int HostName(FindRecord& record, std::string& name) override;
    int HostDirectory(const std::string& path, std::string& hostPath) override;
    char HostSeparator() override;
    int HostFailure(std::string& reason, HostFailureKind& kind) override;
    void ExpectArchives(const char* const* extensions, std::size_t count,
                        std::size_t firstRead) override;
    void SetReadAhead(long readers) override;
    int GiveBackMemory() override;
    int OnProgramThread() override;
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
    int OutputShowsUnicode() override;
    [[noreturn]] void Exit(int code) override;

  private:
    // Resolves the DOS path `path` into `chain`, from the root or the working directory,
    // component by component: 0 when it names a directory (then the deepest level), 1
    // when its last component names a file (its attribute byte in `attrib`), -1 when it
    // names nothing.  With `parentOnly` the last component is left unresolved and
    // returned in `last`.
    static int ResolvePath(LevelChain& chain, const std::string& path, bool parentOnly,
                           std::string& last, std::uint8_t& attrib);
    // The directory that `dirPart` names, as the deepest level of `chain_`: kept when it
    // is the deepest level already, a subdirectory entry of it, or the start directory
    // resolved before; resolved afresh otherwise.  0, or -1 when it cannot be opened.
    int EnterDirectory(std::string_view dirPart);
    // The subdirectory `child` of the deepest level, whose path is the first `n` bytes of
    // `dirPart`: taken from the read-ahead, or opened from its entry, never through a link;
    // 0, or -1 when it cannot be entered.
    int EnterSubdirectory(std::string_view dirPart, std::size_t n, std::string_view child);
    // The level a record searches, or null when its search has ended.
    HostLevel* LevelOf(const FindRecord& record);
    // Lists the deepest level of `chain_` as a walk level; 0, or -1 when it presents
    // nothing or is a directory already on the walk's path.
    int ListTop();

    // The directory of the DOS path `path` and its last component; -1 when there is none.
    int OpenParent(const std::string& path, int& dirFd, std::string& hostName);

    // Opens the archive `name` of the directory `dirFd`, as OpenArchive.
    int OpenNamedArchive(int dirFd, const char* name, std::uint64_t& size, bool& absent);

    ReadAhead readAhead_;       // outlives the chains, which let go of it
    bool readAheadSet_ = false; // SetReadAhead has configured the pool
    DirectoryListing taken_;    // a listing taken from the read-ahead, on its way
    LevelChain chain_;
    LevelChain looseChain_;     // the directories of a path off the current one
    std::string nameBuffer_;    // a host name as a C string
    std::string resolvedStart_; // the directory path last resolved by GetAttributes
    bool startKept_ = false;    // chain_ holds it, ready for the search that follows
    // Forgets what was read ahead: before a key is read, nothing read before the answer
    // may be shown after it.
    void DropReadAhead();

    pthread_t programThread_; // the thread that made the platform, which walks and writes
    int outTerminal_ = -2;    // cached answer of OutputIsTerminal
    int errTerminal_ = -2;    // cached answer of ErrorIsTerminal
    int outUnicode_ = -2;     // cached answer of OutputShowsUnicode
};

// True when the locale that the C library takes for the character type, from the values
// of LC_ALL, LC_CTYPE and LANG (null when unset; the first one set and not empty
// counts), has UTF-8 as its character set.
bool LocaleIsUtf8(const char* lcAll, const char* lcCtype, const char* lang);

// Splits a DOS path into components; false for a drive other than C:.  `absolute` is
// set when the path starts at the root.
bool SplitHostPath(const std::string& path, std::vector<std::string>& parts, bool& absolute);

// Packs a modification time into DOS date and time words as local time, clamped to
// 1980-01-01 00:00:00 .. 2107-12-31 23:59:58.
void PackDosTime(long long seconds, std::uint16_t& date, std::uint16_t& time);

} // namespace tavorn
