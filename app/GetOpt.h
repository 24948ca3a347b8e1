// The program's own option scanners: getopt for the command line and getenvopt for
// the text of an environment variable.  They live in the program's namespace, with
// their own state, so they neither call nor clash with the C library's getopt.
#pragma once

namespace tavorn {

// State of getopt, for the whole run.
extern int optind;    // index of the argument being examined or next to be examined
extern int opterr;    // when not 0, getopt writes an error line for each bad option
extern int optopt;    // the option character examined last
extern char* optarg;  // argument of the option just returned, or null
extern int optinword; // index of the next option character in argv[optind]; 1 = not entered

// The next option letter of `argv`, '?' for a bad one (after writing its error line to
// standard error), or -1 when the options have ended.
int getopt(int argc, char* const argv[], const char* optstring);

// The next letter after a '/' in `text`, '?' for a letter not in `optstring`, or -1
// when the text holds no further letter.  The scan position is kept between calls.
int getenvopt(const char* text, const char* optstring);

} // namespace tavorn
