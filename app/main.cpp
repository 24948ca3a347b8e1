// tavorn: finds files by name in a directory tree and inside the LHA and ZIP archives
// it meets on the way.
//
// Map of the sources:
//   app/       the driver: options (GetOpt, ReadOptions), start directory and pattern
//              checks (SearchAppObject), start-up and exits (RunProgram), summary and
//              prompt (Summary), output (Console), every fixed text (FixedTexts)
//   names/     the 8.3 split and the wildcard match (FileNameRules)
//   walk/      the depth-first directory walk (SearchDirObject) and the columns of a
//              listing line (ListingLine)
//   archive/   the archive reader (ArcStream), the scan base (SearchArcObject), the ZIP
//              scanner (SearchZipObject, ZipCentralDirectory) and the LHA scanner
//              (SearchLhaObject)
//   platform/  every question asked of the host (Platform), answered for POSIX hosts
//              (PosixPlatform and its files) with 8.3 aliases (ShortNames)
#include "app/SearchAppObject.h"

int main(int argc, char** argv) { tavorn::RunProgram(argc, argv); }
