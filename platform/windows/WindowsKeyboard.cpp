// One key without echo from standard input.
//
// A console gives its key events (no echo, no line editing); a pipe or a file gives one
// byte, and its end means that no key can come.  A console call that fails ends the
// wait at once: it would fail again on every try.
#include "platform/windows/WindowsPlatform.h"

#include <windows.h>

namespace tavorn {

int WindowsPlatform::GetKey() {
    WriteHeldOutput(); // the question is on the console before the answer is awaited
    HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    if (input == nullptr || input == INVALID_HANDLE_VALUE)
        return -1;
    DWORD mode;
    if (GetConsoleMode(input, &mode)) {
        for (;;) {
            INPUT_RECORD event;
            DWORD n = 0;
            if (!ReadConsoleInputW(input, &event, 1, &n) || n != 1)
                return -1;
            if (event.EventType != KEY_EVENT || !event.Event.KeyEvent.bKeyDown)
                continue;
            // Function, cursor and shift keys carry no character: they are no answer.
            wchar_t c = event.Event.KeyEvent.uChar.UnicodeChar;
            if (c == 0)
                continue;
            if (c < 0x80)
                return c;
            char byte[4];
            BOOL lost = FALSE;
            int length =
                WideCharToMultiByte(GetConsoleCP(), 0, &c, 1, byte, sizeof byte, nullptr, &lost);
            if (length == 1 && !lost)
                return static_cast<unsigned char>(byte[0]);
        }
    }
    unsigned char key = 0;
    DWORD n = 0;
    if (!ReadFile(input, &key, 1, &n, nullptr) || n != 1)
        return -1;
    return key;
}

} // namespace tavorn
