// tavorn: finds files by name in a directory tree and inside the LHA and ZIP archives
// it meets on the way.
//
// Map of the sources (dependencies run down the list, never up):
//   app/       the driver: options (GetOpt, ReadOptions), start directory and pattern
//              checks (SearchAppObject), start-up and exits (RunProgram), summary
//              (Summary)
//   walk/      the depth-first directory walk (SearchDirObject)
//   archive/   the archive reader (ArcStream), the scan base (SearchArcObject), the ZIP
//              scanner (SearchZipObject, ZipCentralDirectory, ZipExtraField) and the LHA
//              scanner (SearchLhaObject), little-endian numbers (ByteOrder)
//   names/     the 8.3 split, the wildcard match and the case rule (FileNameRules), the
//              8.3 aliases (ShortNames)
//   output/    output (Console), every fixed text (FixedTexts), the columns of a listing
//              line (ListingLine), the prompt (MorePrompt), flags and counters
//              (SearchState)
//   platform/  every question asked of the host (Platform), answered for POSIX hosts in
//              platform/posix/ and for Windows in platform/windows/
#include "app/SearchAppObject.h"

int main(int argc, char** argv) { tavorn::RunProgram(argc, argv); }
