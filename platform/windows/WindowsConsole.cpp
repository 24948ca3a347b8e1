// Standard output and error and the exit on a Windows host.
//
// Text goes out with "\r\n" line ends: to a file or a pipe as the program's bytes, to a
// console as UTF-16 through WriteConsoleW, so that every character shows whatever the
// console's code page (the program has made a code page 437 name UTF-8 by then).
//
// A console write costs about as much for a line as for a screenful (under wine 0.2 ms
// a call), so whole lines for a console are held and written together: by a thread of
// their own at most kHoldMilliseconds after the first of them came, or at once when the
// room for them is full.  Everything held is written before anything else: text that
// ends no line (a prompt), a write of no bytes (the program's flush before a prompt, an
// error line and the end), a line on standard error, a key read, the exit and a Ctrl-C.
// A held write that fails is reported by the next write of standard output, and every
// one after it fails the same way.
#include "platform/windows/WindowsPlatform.h"

#include "names/Utf8Sequence.h"

#include <windows.h>

#include <cstdlib>
#include <ctime>

namespace tavorn {

std::string SystemMessage(unsigned long code) {
    // Asked for in UTF-16: the ANSI form would be in a code page that is neither the
    // program's UTF-8 nor the console's.
    wchar_t* text = nullptr;
    DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                 FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string message = ToUtf8(std::wstring(text ? text : L"", text ? n : 0));
    if (text)
        LocalFree(text);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                                message.back() == ' ' || message.back() == '.'))
        message.pop_back();
    // No message of the system's: its number, which the layer above words.
    if (message.empty())
        message = std::to_string(code);
    return message;
}

namespace {

// True when `handle` is a console.
bool IsConsole(HANDLE handle) {
    DWORD mode;
    return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode);
}

// Writes `count` bytes to `handle`; 0, or the error code.
DWORD WriteAll(HANDLE handle, const char* data, std::size_t count) {
    while (count > 0) {
        DWORD n = 0;
        if (!WriteFile(handle, data, static_cast<DWORD>(count), &n, nullptr)) {
            DWORD error = GetLastError();
            return error ? error : ERROR_WRITE_FAULT;
        }
        if (n == 0)
            return ERROR_DISK_FULL;
        data += n;
        count -= n;
    }
    return 0;
}

// Writes `data` to `handle` with "\r\n" line ends: to a console as UTF-16 text
// (WriteConsoleW), elsewhere as the bytes given.  0, or the error code.  It goes through
// a fixed buffer and allocates nothing, so that the out-of-memory message can be written
// too.
DWORD WriteText(HANDLE handle, bool console, const char* data, std::size_t count) {
    if (console) {
        wchar_t wide[2048];
        for (std::size_t at = 0; at < count;) {
            std::size_t n = WidenForConsole(data, count, at, wide, sizeof wide / sizeof *wide);
            for (const wchar_t* p = wide; n > 0;) {
                DWORD written = 0;
                if (!WriteConsoleW(handle, p, static_cast<DWORD>(n), &written, nullptr)) {
                    DWORD error = GetLastError();
                    return error ? error : ERROR_WRITE_FAULT;
                }
                if (written == 0)
                    return ERROR_WRITE_FAULT;
                p += written;
                n -= written;
            }
        }
        return 0;
    }
    char buffer[4096];
    std::size_t used = 0;
    for (std::size_t i = 0; i < count; ++i) {
        if (used + 2 > sizeof buffer) {
            if (DWORD error = WriteAll(handle, buffer, used))
                return error;
            used = 0;
        }
        if (data[i] == '\n')
            buffer[used++] = '\r';
        buffer[used++] = data[i];
    }
    return WriteAll(handle, buffer, used);
}

// How long a line for a console may wait for others to go with it: well under what a
// person notices, with the system's timer steps (15.6 ms) on top.
constexpr DWORD kHoldMilliseconds = 10;
// The units held at most, and the most given to one WriteConsoleW (older consoles refuse
// much larger writes).
constexpr std::size_t kHeldUnits = 16384;
constexpr std::size_t kLargestConsoleWrite = 8192;

// Standard output held for its console.  Static, so that it exists before the first line
// and using it never allocates (the out-of-memory message goes through it too).
struct HeldOutput {
    SRWLOCK lock = SRWLOCK_INIT;
    CONDITION_VARIABLE came = CONDITION_VARIABLE_INIT; // text came while none was held
    HANDLE console = nullptr;                          // where it goes
    wchar_t text[kHeldUnits];
    std::size_t used = 0;
    DWORD failed = 0;    // the error of a write that failed; sticky
    bool writer = false; // the thread that writes it is running
};
HeldOutput held;

// Writes what is held, with `held.lock` taken; 0, or the error of this write or of an
// earlier one (what could not be written is dropped).
DWORD WriteHeld() {
    const wchar_t* p = held.text;
    std::size_t n = held.used;
    held.used = 0;
    while (n > 0 && held.failed == 0) {
        DWORD written = 0;
        const DWORD piece = static_cast<DWORD>(n < kLargestConsoleWrite ? n : kLargestConsoleWrite);
        if (!WriteConsoleW(held.console, p, piece, &written, nullptr)) {
            const DWORD error = GetLastError();
            held.failed = error ? error : ERROR_WRITE_FAULT;
        } else if (written == 0) {
            held.failed = ERROR_WRITE_FAULT;
        }
        // A console may take part of a write; the rest goes in the next.
        p += written;
        n -= written;
    }
    return held.failed;
}

// The thread that writes held lines a moment after the first of them came.
DWORD WINAPI WriteHeldLines(void*) {
    AcquireSRWLockExclusive(&held.lock);
    for (;;) {
        while (held.used == 0)
            SleepConditionVariableSRW(&held.came, &held.lock, INFINITE, 0);
        // Let the lines that follow soon join it; what the program wrote out meanwhile
        // itself is gone from the room, and a line that came since waits less.
        ReleaseSRWLockExclusive(&held.lock);
        Sleep(kHoldMilliseconds);
        AcquireSRWLockExclusive(&held.lock);
        WriteHeld();
    }
}

// On Ctrl-C or Ctrl-Break: what the program wrote before it shows, and then the system's
// handler ends the process as it would have.
BOOL WINAPI WriteHeldOnBreak(DWORD) {
    AcquireSRWLockExclusive(&held.lock);
    WriteHeld();
    ReleaseSRWLockExclusive(&held.lock);
    return FALSE;
}

// Writes `count` bytes of UTF-8 at `data` to the console `console` as standard output:
// whole lines held, anything else written at once with what was held before it.  0, or
// the error of this write or of a held one before it.
DWORD WriteToConsole(HANDLE console, const char* data, std::size_t count) {
    AcquireSRWLockExclusive(&held.lock);
    const bool wasEmpty = held.used == 0;
    held.console = console;
    DWORD code = held.failed;
    for (std::size_t at = 0; code == 0 && at < count;) {
        if (kHeldUnits - held.used < 4)
            code = WriteHeld();
        else
            held.used +=
                WidenForConsole(data, count, at, held.text + held.used, kHeldUnits - held.used);
    }
    if (code == 0 && (count == 0 || data[count - 1] != '\n'))
        code = WriteHeld();
    if (code == 0 && held.used > 0) {
        if (!held.writer) {
            HANDLE thread = CreateThread(nullptr, 256 * 1024, WriteHeldLines, nullptr,
                                         STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
            if (thread != nullptr) {
                CloseHandle(thread);
                held.writer = true;
                SetConsoleCtrlHandler(WriteHeldOnBreak, TRUE);
            }
        }
        if (!held.writer)
            code = WriteHeld(); // no thread to write it later: now
        else if (wasEmpty)
            WakeConditionVariable(&held.came);
    }
    ReleaseSRWLockExclusive(&held.lock);
    return code;
}

} // namespace

void WriteHeldOutput() {
    AcquireSRWLockExclusive(&held.lock);
    WriteHeld();
    ReleaseSRWLockExclusive(&held.lock);
}

std::size_t WidenForConsole(const char* data, std::size_t count, std::size_t& at, wchar_t* out,
                            std::size_t room) {
    std::size_t n = 0;
    // Each step writes at most two units: "\r\n" or a surrogate pair.
    while (at < count && n + 2 <= room) {
        unsigned char c = static_cast<unsigned char>(data[at]);
        if (c < 0x80) {
            if (c == '\n')
                out[n++] = L'\r';
            out[n++] = static_cast<wchar_t>(c);
            ++at;
            continue;
        }
        std::size_t length = Utf8SequenceLength(data + at, count - at);
        if (length == 0) {
            out[n++] = L'?'; // no character: the program's names are UTF-8 by now
            ++at;
            continue;
        }
        std::uint32_t code = Utf8CodePoint(data, at, length);
        if (code >= 0x10000) {
            code -= 0x10000;
            out[n++] = static_cast<wchar_t>(0xD800 + (code >> 10));
            out[n++] = static_cast<wchar_t>(0xDC00 + (code & 0x3FF));
        } else {
            out[n++] = static_cast<wchar_t>(code);
        }
        at += length;
    }
    return n;
}

WindowsPlatform::WindowsPlatform() {
    // An empty card reader or CD drive answers "no drive", never with a dialog.
    SetErrorMode(SEM_FAILCRITICALERRORS);
    _tzset();
}

int WindowsPlatform::WriteOut(const char* data, std::size_t count, std::string& error,
                              bool& brokenPipe) {
    brokenPipe = false;
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD code = OutputIsTerminal() == 0 ? WriteToConsole(out, data, count)
                                         : WriteText(out, false, data, count);
    if (code == 0)
        return 0;
    // A reader that has gone ends the program quietly.
    brokenPipe =
        code == ERROR_BROKEN_PIPE || code == ERROR_NO_DATA || code == ERROR_PIPE_NOT_CONNECTED;
    error = SystemMessage(code);
    return -1;
}

void WindowsPlatform::WriteErr(const char* data, std::size_t count) {
    // Standard output's held lines first, so that the two keep the order written.
    AcquireSRWLockExclusive(&held.lock);
    WriteHeld();
    WriteText(GetStdHandle(STD_ERROR_HANDLE), ErrorIsTerminal() == 0, data, count);
    ReleaseSRWLockExclusive(&held.lock);
}

int WindowsPlatform::OutputIsTerminal() {
    if (outTerminal_ == -2)
        outTerminal_ = IsConsole(GetStdHandle(STD_OUTPUT_HANDLE)) ? 0 : -1;
    return outTerminal_;
}

// The console is written in UTF-16, which shows every character.
int WindowsPlatform::OutputShowsUnicode() {
    return OutputIsTerminal();
}

int WindowsPlatform::ErrorIsTerminal() {
    if (errTerminal_ == -2)
        errTerminal_ = IsConsole(GetStdHandle(STD_ERROR_HANDLE)) ? 0 : -1;
    return errTerminal_;
}

void WindowsPlatform::Exit(int code) {
    // Held, so that no line comes after this.
    AcquireSRWLockExclusive(&held.lock);
    WriteHeld();
    ExitProcess(static_cast<UINT>(code));
}

} // namespace tavorn
