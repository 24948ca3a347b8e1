// Standard output and error and the exit on a Windows host.
//
// Text goes out as bytes with "\r\n" line ends, on the console and in files alike; on a
// console a byte that is no character of its code page shows as '?'.
#include "platform/windows/WindowsPlatform.h"

#include "output/FixedTexts.h"

#include <windows.h>

#include <cstdlib>
#include <ctime>

namespace tavorn {

namespace {

// The host's message for error `code`, without its closing period and line end.
std::string SystemMessage(DWORD code) {
    char* text = nullptr;
    DWORD n = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                 FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
    std::string message(text ? text : "", text ? n : 0);
    if (text)
        LocalFree(text);
    while (!message.empty() &&
           (message.back() == '\n' || message.back() == '\r' || message.back() == ' ' ||
            message.back() == '.'))
        message.pop_back();
    if (message.empty())
        message = texts::kSystemError + std::to_string(code);
    return message;
}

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

// How many bytes at `text[i]` (a byte of 80h or more) make one character of code page
// `codePage`, whose longest character has `longest` bytes; 0 when none does.
std::size_t CharacterLength(const char* text, std::size_t count, std::size_t i,
                            unsigned codePage, std::size_t longest) {
    for (std::size_t n = 1; n <= longest && i + n <= count; ++n) {
        wchar_t wide[2];
        if (MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, text + i, static_cast<int>(n),
                                wide, 2) > 0)
            return n;
    }
    return 0;
}

// The length of the longest character of code page `codePage`.
std::size_t LongestCharacter(unsigned codePage) {
    CPINFO info;
    return GetCPInfo(codePage, &info) ? info.MaxCharSize : 1;
}

// Writes `data` to `handle` with "\r\n" line ends, fit for the console when it goes to
// one; 0, or the error code.  It goes through a fixed buffer and allocates nothing, so
// that the out-of-memory message can be written too.
DWORD WriteText(HANDLE handle, bool console, const char* data, std::size_t count) {
    char buffer[4096];
    std::size_t used = 0;
    unsigned codePage = console ? GetConsoleOutputCP() : 0;
    std::size_t longest = console ? LongestCharacter(codePage) : 1;
    for (std::size_t i = 0; i < count;) {
        if (used + 16 > sizeof buffer) {
            if (DWORD error = WriteAll(handle, buffer, used))
                return error;
            used = 0;
        }
        unsigned char c = static_cast<unsigned char>(data[i]);
        std::size_t length = 1;
        if (c == '\n') {
            buffer[used++] = '\r';
        } else if (console && c >= 0x80) {
            length = CharacterLength(data, count, i, codePage, longest);
            if (length == 0) {
                buffer[used++] = '?';
                ++i;
                continue;
            }
        }
        for (std::size_t k = 0; k < length; ++k)
            buffer[used++] = data[i + k];
        i += length;
    }
    return WriteAll(handle, buffer, used);
}

} // namespace

std::string ShowableInCodePage(const std::string& text, unsigned codePage) {
    std::string shown;
    shown.reserve(text.size());
    std::size_t longest = LongestCharacter(codePage);
    for (std::size_t i = 0; i < text.size();) {
        std::size_t length = 1;
        if (static_cast<unsigned char>(text[i]) >= 0x80)
            length = CharacterLength(text.data(), text.size(), i, codePage, longest);
        if (length == 0) {
            shown += '?';
            ++i;
        } else {
            shown.append(text, i, length);
            i += length;
        }
    }
    return shown;
}

WindowsPlatform::WindowsPlatform() {
    // An empty card reader or CD drive answers "no drive", never with a dialog.
    SetErrorMode(SEM_FAILCRITICALERRORS);
    _tzset();
}

int WindowsPlatform::WriteOut(const char* data, std::size_t count, std::string& error,
                              bool& brokenPipe) {
    brokenPipe = false;
    DWORD code =
        WriteText(GetStdHandle(STD_OUTPUT_HANDLE), OutputIsTerminal() == 0, data, count);
    if (code == 0)
        return 0;
    // A reader that has gone ends the program quietly.
    brokenPipe = code == ERROR_BROKEN_PIPE || code == ERROR_NO_DATA ||
                 code == ERROR_PIPE_NOT_CONNECTED;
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

int WindowsPlatform::ErrorIsTerminal() {
    if (errTerminal_ == -2)
        errTerminal_ = IsConsole(GetStdHandle(STD_ERROR_HANDLE)) ? 0 : -1;
    return errTerminal_;
}

void WindowsPlatform::Exit(int code) { ExitProcess(static_cast<UINT>(code)); }

} // namespace tavorn
