// The program's output buffer over the platform's writes.
#include "output/Console.h"

#include "output/FixedTexts.h"
#include "platform/Platform.h"

#include <cstdlib>
#include <cstring>

namespace tavorn {

namespace {

constexpr std::size_t kBufferSize = 64 * 1024;

std::string& Buffer() {
    static std::string buffer = [] {
        std::string b;
        b.reserve(kBufferSize);
        return b;
    }();
    return buffer;
}

// A write that failed: a reader that has gone ends the program quietly; any other
// error is reported.  Either way the exit code says that output was lost.
[[noreturn]] void OutputFailed(const std::string& error, bool brokenPipe) {
    Buffer().clear();
    if (!brokenPipe) {
        std::string line = std::string(texts::kOutputFailed) + error + texts::kSubjectEnd;
        Host().WriteErr(line.data(), line.size());
    }
    Host().Exit(1);
    std::abort(); // Exit does not return
}

} // namespace

void FlushOut() {
    std::string& buffer = Buffer();
    if (buffer.empty())
        return;
    std::string error;
    bool brokenPipe = false;
    if (Host().WriteOut(buffer.data(), buffer.size(), error, brokenPipe) != 0)
        OutputFailed(error, brokenPipe);
    buffer.clear();
}

void WriteOut(const char* data, std::size_t count) {
    std::string& buffer = Buffer();
    if (buffer.size() + count > kBufferSize)
        FlushOut();
    buffer.append(data, count);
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
