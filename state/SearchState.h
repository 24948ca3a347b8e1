// The process-wide search options and result counters.
//
// The options are set by the SearchAppObject constructor and changed only while the
// options are read; during the walk they are read-only.  The counters are raised only
// during the walk and read by the summary.
#pragma once

namespace tavorn {

extern int noArchive;    // archives met during the walk are not opened
extern int everyFormat;  // archives of the formats opened on request are opened too
extern int archivesOnly; // disk entries are neither listed nor counted; only members
extern int brief;        // listing lines carry no size, date and time
extern int listDirs;     // matching directories are listed and counted in the summary
extern int plain;        // bare names; no banner and no summary
extern int noQuery;      // no "  More ?" prompt after each listed line
extern int unpackToList; // compressed TAR files are unpacked as a stream and their members listed
extern int longNames;    // names written as the host's paths and members' whole stored paths
extern int nulEnded;     // each listed line and heading ended by a zero byte, not a line feed
extern int useUtc;       // 1 when TZ is not set: archive time stamps are shown in UTC

extern long long fileCount; // listed disk entries and archive members
extern long long dirCount;  // matching directory entries, listed or not

} // namespace tavorn
