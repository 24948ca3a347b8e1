// The program's output buffer over the platform's writes.
#include "output/Console.h"

#include "names/Utf8Sequence.h"
#include "output/FixedTexts.h"
#include "output/Utf8.h"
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
        // A number alone: the system had no message for it.
        const bool number =
            !error.empty() && error.find_first_not_of("0123456789") == std::string::npos;
        std::string line = std::string(texts::kOutputFailed) +
                           (number ? texts::kSystemError + error : error) + texts::kSubjectEnd;
        Host().WriteErr(line.data(), line.size());
    }
    Host().Exit(1);
    std::abort(); // Exit does not return
}

// Writes `count` bytes at `data` to standard output at once; 0, or -1 with the error.
// Asked of the host even with no bytes: one that holds lines back for a console writes
// them then, and reports a write of them that failed.
int WriteThrough(const char* data, std::size_t count, std::string& error, bool& brokenPipe) {
    brokenPipe = false;
    return Host().WriteOut(data, count, error, brokenPipe);
}

// True for the bidirectional controls (U+061C, U+200E, U+200F, U+202A-U+202E,
// U+2066-U+2069): a terminal that orders text by direction lets them turn the rest of
// the line around, so that "txt.exe" reads "exe.txt".
bool IsBidiControl(std::uint32_t c) {
    return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) ||
           (c >= 0x2066 && c <= 0x2069);
}

// `text` with every control character as '?': the C0 bytes, DEL, the C1 controls
// U+0080-U+009F written in UTF-8, the bidirectional controls, and the bytes 80h-9Fh
// outside a valid UTF-8 sequence, which terminals that take 8-bit controls would act
// on.  Other valid UTF-8 characters stay as they are.
std::string WithoutControls(const std::string& text) {
    std::string shown;
    shown.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        unsigned char c = static_cast<unsigned char>(text[at]);
        if (c < 0x80) {
            shown += c < 0x20 || c == 0x7F ? '?' : static_cast<char>(c);
            ++at;
            continue;
        }
        std::size_t length = Utf8SequenceLength(text.data() + at, text.size() - at);
        if (length == 2 && c == 0xC2 && static_cast<unsigned char>(text[at + 1]) <= 0x9F) {
            shown += '?';
        } else if (length > 0 && (c == 0xD8 || c == 0xE2) &&
                   IsBidiControl(Utf8CodePoint(text, at, length))) {
            shown += '?';
        } else if (length > 0) {
            shown.append(text, at, length);
        } else {
            shown += c <= 0x9F ? '?' : static_cast<char>(c);
            length = 1;
        }
        at += length;
    }
    return shown;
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

void WriteOut(const std::string& text) {
    WriteOut(text.data(), text.size());
}
void WriteOut(const char* text) {
    WriteOut(text, std::strlen(text));
}

void WriteErr(const char* data, std::size_t count) {
    FlushOut();
    Host().WriteErr(data, count);
}

void WriteErr(const std::string& text) {
    WriteErr(text.data(), text.size());
}
void WriteErr(const char* text) {
    WriteErr(text, std::strlen(text));
}

bool OutputIsTerminal() {
    return Host().OutputIsTerminal() == 0;
}
bool ErrorIsTerminal() {
    return Host().ErrorIsTerminal() == 0;
}

std::string ShowableName(const std::string& text, NameEncoding encoding) {
    if (!OutputIsTerminal())
        return text;
    // Its letters where the terminal shows them; elsewhere the bytes, made safe.
    if (encoding == NameEncoding::kCp437 && Host().OutputShowsUnicode() == 0)
        return WithoutControls(Cp437ToUtf8(text));
    return WithoutControls(text);
}

std::string ShowableErrorName(const std::string& text) {
    return ErrorIsTerminal() ? WithoutControls(text) : text;
}

void EndOnHostFailure(const char* who, const std::string& subject) {
    std::string reason;
    HostFailureKind kind = HostFailureKind::kSystem;
    if (Host().HostFailure(reason, kind) != 0)
        return;
    if (kind == HostFailureKind::kTooManyNames)
        reason = texts::kDirectoryTooLarge;
    WriteErr(std::string(who) + reason + texts::kReasonEnd + ShowableErrorName(subject) +
             texts::kSubjectEnd);
    Terminate(1);
}

void Terminate(int code) {
    FlushOut();
    Host().Exit(code);
    std::abort(); // Exit does not return
}

} // namespace tavorn
