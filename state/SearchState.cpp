// The process-wide search options and result counters, defined with their declarations.
#include "state/SearchState.h"

namespace tavorn {

int noArchive = 0;
int everyFormat = 0;
int archivesOnly = 0;
int brief = 0;
int listDirs = 0;
int plain = 0;
int noQuery = 1;
int unpackToList = 0;
int longNames = 0;
int nulEnded = 0;
int useUtc = 1;
long long fileCount = 0;
long long dirCount = 0;

} // namespace tavorn
