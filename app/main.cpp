// tavorn: finds files by name in a directory tree and inside the LHA and ZIP archives
// it meets on the way.
//
// The map of the sources, folder by folder and file by file, is in HACKING.md.
#include "app/SearchAppObject.h"

int main(int argc, char** argv) {
    tavorn::RunProgram(argc, argv);
}
