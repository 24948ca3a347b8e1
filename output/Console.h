// Standard output and standard error as the program writes them.
//
// Standard output is line-buffered on a terminal and fully buffered otherwise; it is
// brought up to date before every write to standard error, so that both appear in the
// order written.  Output that cannot be written ends the program with exit code 1.
#pragma once

#include "output/NameEncoding.h"

#include <cstddef>
#include <string>

namespace tavorn {

// Appends text to standard output.
void WriteOut(const char* data, std::size_t count);
void WriteOut(const std::string& text);
void WriteOut(const char* text);
// Writes out whatever standard output holds; a failed write ends the program.
void FlushOut();
// Writes out whatever standard output holds and lets a failed write pass; allocates
// nothing of its own, for the end after memory ran out.
void FlushOutQuietly();
// Writes text to standard error, after flushing standard output.
void WriteErr(const char* data, std::size_t count);
void WriteErr(const std::string& text);
void WriteErr(const char* text);
// True when standard output is a terminal.
bool OutputIsTerminal();
// True when standard error is a terminal.
bool ErrorIsTerminal();
// `text` fit to show on standard output: when that is a terminal, every control
// character (00h-1Fh, 7Fh, U+0080-U+009F in UTF-8, lone bytes 80h-9Fh) becomes '?';
// a name in code page 437 is first converted to UTF-8 when the terminal shows UTF-8.
// Elsewhere the bytes stay as they are.
std::string ShowableName(const std::string& text, NameEncoding encoding = NameEncoding::kUtf8);
// The same for a subject in a line on standard error, judged by standard error.
std::string ShowableErrorName(const std::string& text);
// When the host's last failure was its own (Platform::HostFailure), writes `who`, the
// host's reason and `subject` to standard error and ends the program with exit code 1;
// returns when the failure was the entry's.
void EndOnHostFailure(const char* who, const std::string& subject);
// Flushes standard output and ends the program with `code`; every exit goes here.
[[noreturn]] void Terminate(int code);

} // namespace tavorn
