// Every fixed text the program writes, each in one place.
#pragma once

namespace tavorn::texts {

// Banner, usage and help (standard output).
inline constexpr const char kBanner[] =
    "tavorn 1.0  Searches directories, LHA and ZIP archives for files.   -h for help\n"
    "Copyright (c) 2026 the tavorn authors. Free software under the MIT license.\n"
    "\n";
inline constexpr const char kUsage[] =
    "Recursively searches\n\n"
    "    subdirectories + LHA archives + ZIP archives for specified files.\n\n"
    "Usage: tavorn [-abdnpv] [d:path] file [file...]\n";
inline constexpr const char kHelp[] =
    "\n  -b - brief listing.                   -d - list directory names too.\n"
    "  -a - search only archive files.       -n - do not search archive files.\n"
    "  -v - verbose mode, query after each file.\n"
    "  -p - plain listing and non verbose.\n"
    "  d:path  - drive/path to start search, default is root of ALL drive.\n"
    "  file... - list of files to search for, wildcards *,? ok.\n\n";

// A first operand that names no directory, taken as a pattern (standard error, only on a
// terminal): this, the operand, the next text, the drive ("C:"), the end.
inline constexpr const char kNoStartDirectory[] = "Object 'void main()' : No directory '";
inline constexpr const char kSearchFromRoot[] = "' : searching the whole drive from ";
inline constexpr const char kSearchFromRootEnd[] = "\\\n";

// A refused pattern, or a first operand that is neither a directory nor a pattern
// (standard error, only on a terminal, after the usage): the opening, the operand as
// typed, the rule it breaks.
inline constexpr const char kBadPattern[] = "Object 'void main()' : Bad pattern '";
inline constexpr const char kStarRule[] = "' : a star may only end the name or the extension\n";
inline constexpr const char kNamesDrive[] = "' : a pattern cannot name a drive\n";
inline constexpr const char kNamesDirectory[] = "' : a pattern cannot name a directory\n";
inline constexpr const char kExtensionAlone[] = "' : a pattern needs a name before its dot\n";
// After kNoStartDirectory and the operand.
inline constexpr const char kNorPattern[] = "' : and a pattern cannot name one\n";

// A pattern that no 8.3 name on disk can match (standard error, only on a terminal,
// before the walk): the opening, the operand as typed, then kTryPattern, the pattern the
// aliases would need and kTryPatternEnd, or kNoAliasEnd.
inline constexpr const char kUnmatchablePattern[] = "Object 'void main()' : Pattern '";
inline constexpr const char kTryPattern[] = "' matches no 8.3 name on disk : try '";
inline constexpr const char kTryPatternEnd[] = "'\n";
inline constexpr const char kNoAliasEnd[] = "' matches no 8.3 name on disk\n";

// The summary (standard output).
inline constexpr const char kNoFile[] = "No file found.\n";
inline constexpr const char kOneFile[] = "1 file found.\n";
inline constexpr const char kFiles[] = " files found.\n";
inline constexpr const char kNoDirectory[] = "No directory found.\n";
inline constexpr const char kOneDirectory[] = "1 directory found.\n";
inline constexpr const char kDirectories[] = " directorys found.\n";

// The pager prompt (standard output).
inline constexpr const char kMorePrompt[] = "  More ?";

// The option scanner's error line: program path, this, the letter, a line feed.
inline constexpr const char kIllegalOption[] = ": illegal option -- ";
inline constexpr const char kMissingArgument[] = ": option requires an argument -- ";

// Fatal errors (standard error).
inline constexpr const char kProgramName[] = "tavorn";
inline constexpr const char kInvalidDrive[] =
    "Object 'void main()' : Invalid drive specification '";
inline constexpr const char kInvalidDriveEnd[] = ":'\n";
inline constexpr const char kOutOfCore[] = "Object 'void OutOfCore()' : Not enough core.\n";
inline constexpr const char kAccessDenied[] =
    "Object 'SearchArcObject::SearchArcObject() : File access denied : '";
inline constexpr const char kOutputFailed[] =
    "Object 'void FlushOutput()' : Cannot write standard output : '";
inline constexpr const char kSubjectEnd[] = "'\n";
// The walk cannot go on exactly (standard error): this, the host's reason, kReasonEnd,
// the directory or file, kSubjectEnd.
inline constexpr const char kWalkRun[] = "Object 'void SearchDirObject::Run()' : ";
inline constexpr const char kStartCheck[] = "Object 'void main()' : ";
inline constexpr const char kArchiveOpen[] = "Object 'SearchArcObject::SearchArcObject() : ";
inline constexpr const char kReasonEnd[] = " : '";
// The reason given for a directory whose names pass what one listing holds.
inline constexpr const char kDirectoryTooLarge[] = "Too many names in one directory";
// The host's error when it has no message for it: this, then the error's number.
inline constexpr const char kSystemError[] = "system error ";

// TZ names a zone the host cannot use (standard error, once, before the walk): this, the
// value, then the end.
inline constexpr const char kUnknownTimeZone[] = "tavorn: unknown time zone TZ='";
inline constexpr const char kUnknownTimeZoneEnd[] =
    "': times are shown in the system's time zone\n";

// TAVORN_READAHEAD holds no decimal count within the cap (standard error, once, before the
// walk): this, the value, the next text, the cap, the end.
inline constexpr const char kBadReaderCount[] = "tavorn: TAVORN_READAHEAD='";
inline constexpr const char kBadReaderCountCap[] = "' is not a number of readers from 0 to ";
inline constexpr const char kBadReaderCountEnd[] = ": the default is used\n";

// A damaged archive header (standard error); the scan of that archive ends.
inline constexpr const char kZipRun[] = "Object 'void SearchZipObject::Run()'";
inline constexpr const char kLhaRun[] = "Object 'void SearchLhaObject::Run()'";
inline constexpr const char kArjRun[] = "Object 'void SearchArjObject::Run()'";
// The ARC and PAK scanner's message keeps the name it has always had.
inline constexpr const char kArcFileRun[] = "Object 'void SearchArcFileObject::Run()'";
inline constexpr const char kTarRun[] = "Object 'void SearchTarObject::Run()'";
inline constexpr const char kCabRun[] = "Object 'void SearchCabObject::Run()'";
inline constexpr const char kRarRun[] = "Object 'void SearchRarObject::Run()'";
inline constexpr const char kFatRun[] = "Object 'void SearchFatObject::Run()'";
inline constexpr const char kIsoRun[] = "Object 'void SearchIsoObject::Run()'";
inline constexpr const char kSevenZipRun[] = "Object 'void Search7zObject::Run()'";
inline constexpr const char kUnknownHeader[] = " : UNKNOWN archive header '";
// A read of an archive that the host failed (standard error; the run ends): the scanner's
// name above, this, the host's reason, kReasonEnd, the archive, kSubjectEnd.
inline constexpr const char kReasonStart[] = " : ";

} // namespace tavorn::texts
