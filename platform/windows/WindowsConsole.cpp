// Standard output and error and the exit on a Windows host.
//
// Text goes out with "\r\n" line ends: to a file or a pipe as the program's bytes, to a
// console as UTF-16 through WriteConsoleW, so that every character shows whatever the
// console's code page (the program has made a code page 437 name UTF-8 by then).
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

} // namespace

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
    DWORD code = WriteText(GetStdHandle(STD_OUTPUT_HANDLE), OutputIsTerminal() == 0, data, count);
    if (code == 0)
        return 0;
    // A reader that has gone ends the program quietly.
    brokenPipe =
        code == ERROR_BROKEN_PIPE || code == ERROR_NO_DATA || code == ERROR_PIPE_NOT_CONNECTED;
    error = SystemMessage(code);
    return -1;
}

void WindowsPlatform::WriteErr(const char* data, std::size_t count) {
    WriteText(GetStdHandle(STD_ERROR_HANDLE), ErrorIsTerminal() == 0, data, count);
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
    ExitProcess(static_cast<UINT>(code));
}

} // namespace tavorn
