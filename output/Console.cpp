// The program's output buffer over the platform's writes.
#include "output/Console.h"

#include "output/FixedTexts.h"
#include "platform/Platform.h"

#include <cstdlib>
#include <cstring>

namespace tavorn {

namespace {

constexpr std::size_t kBufferSize = 64 * 1024;

// Standard output not yet written.  A plain array with no initialiser of its own, so
// that it exists before the first line and its use never allocates: the end after
// memory ran out writes through it too.
char buffer[kBufferSize];
std::size_t buffered = 0;

// A write that failed: a reader that has gone ends the program quietly; any other
// error is reported.  Either way the exit code says that output was lost.
[[noreturn]] void OutputFailed(const std::string& error, bool brokenPipe) {
    buffered = 0;
    if (!brokenPipe) {
        std::string line = std::string(texts::kOutputFailed) + error + texts::kSubjectEnd;
        Host().WriteErr(line.data(), line.size());
    }
    Host().Exit(1);
    std::abort(); // Exit does not return
}

// Writes `count` bytes at `data` to standard output at once; 0, or -1 with the error.
int WriteThrough(const char* data, std::size_t count, std::string& error, bool& brokenPipe) {
    brokenPipe = false;
    return count == 0 ? 0 : Host().WriteOut(data, count, error, brokenPipe);
}

} // namespace

void FlushOut() {
    std::string error;
    bool brokenPipe = false;
    if (WriteThrough(buffer, buffered, error, brokenPipe) != 0)
        OutputFailed(error, brokenPipe);
    buffered = 0;
}

void FlushOutQuietly() {
    std::string error;
    bool brokenPipe = false;
    WriteThrough(buffer, buffered, error, brokenPipe);
    buffered = 0;
}

void WriteOut(const char* data, std::size_t count) {
    if (buffered + count > kBufferSize)
        FlushOut();
    if (count > kBufferSize) {
        // Larger than the whole buffer: straight through.
        std::string error;
        bool brokenPipe = false;
        if (WriteThrough(data, count, error, brokenPipe) != 0)
            OutputFailed(error, brokenPipe);
        return;
    }
    std::memcpy(buffer + buffered, data, count);
    buffered += count;
    if (OutputIsTerminal() && std::memchr(data, '\n', count))
        FlushOut();
}

void WriteOut(const std::string& text) { WriteOut(text.data(), text.size()); }
void WriteOut(const char* text) { WriteOut(text, std::strlen(text)); }

void WriteErr(const char* data, std::size_t count) {
    FlushOut();
    Host().WriteErr(data, count);
}

void WriteErr(const std::string& text) { WriteErr(text.data(), text.size()); }
void WriteErr(const char* text) { WriteErr(text, std::strlen(text)); }

bool OutputIsTerminal() { return Host().OutputIsTerminal() == 0; }

std::string ShowableName(const std::string& text) {
    if (!OutputIsTerminal())
        return text;
    std::string shown(text);
    for (char& c : shown)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            c = '?';
    return shown;
}

void Terminate(int code) {
    FlushOut();
    Host().Exit(code);
    std::abort(); // Exit does not return
}

} // namespace tavorn
