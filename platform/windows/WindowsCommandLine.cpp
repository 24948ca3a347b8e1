// What the program is started with on a Windows host, in UTF-8: the command line, split
// as the C runtime splits it, and the environment.
//
// Windows keeps both in UTF-16.  The C runtime's char arguments and getenv are their
// ANSI code page forms, which lose every character outside that code page and, in the
// double-byte code pages (932, 936, 950), put byte 5Ch into characters.  They are taken
// wide and converted once, so that the rest of the program sees only UTF-8.
#include "platform/windows/WindowsPlatform.h"

#include <windows.h>

namespace tavorn {

namespace {

bool IsBlank(wchar_t c) {
    return c == L' ' || c == L'\t';
}

} // namespace

std::vector<std::wstring> SplitCommandLine(const wchar_t* line) {
    std::vector<std::wstring> words;
    if (!line)
        return words;
    const wchar_t* p = line;
    // The program's name: quotes open and close, backslashes are plain characters.
    std::wstring program;
    for (bool quoted = false; *p && (quoted || !IsBlank(*p)); ++p) {
        if (*p == L'"')
            quoted = !quoted;
        else
            program += *p;
    }
    words.push_back(program);
    for (;;) {
        while (IsBlank(*p))
            ++p;
        if (!*p)
            break;
        std::wstring word;
        bool quoted = false;
        for (;;) {
            // 2n backslashes and a quote: n backslashes, the quote opens or closes;
            // 2n+1 and a quote: n backslashes and a quote; backslashes before anything
            // else stay as they are.  Two quotes inside quotes give one.
            std::size_t backslashes = 0;
            while (*p == L'\\') {
                ++p;
                ++backslashes;
            }
            bool take = true;
            if (*p == L'"') {
                if (backslashes % 2 == 0) {
                    if (quoted && p[1] == L'"') {
                        ++p;
                    } else {
                        take = false;
                        quoted = !quoted;
                    }
                }
                backslashes /= 2;
            }
            word.append(backslashes, L'\\');
            if (!*p || (!quoted && IsBlank(*p)))
                break;
            if (take)
                word += *p;
            ++p;
        }
        words.push_back(word);
    }
    return words;
}

int WindowsPlatform::CommandLine(int& argc, char**& argv) {
    std::vector<std::wstring> words = SplitCommandLine(GetCommandLineW());
    if (words.empty())
        return -1;
    arguments_.clear();
    for (const std::wstring& word : words)
        arguments_.push_back(ToUtf8(word));
    argumentTable_.clear();
    for (std::string& argument : arguments_)
        argumentTable_.push_back(argument.data());
    argumentTable_.push_back(nullptr);
    argc = static_cast<int>(arguments_.size());
    argv = argumentTable_.data();
    return 0;
}

const char* WindowsPlatform::GetEnv(const char* name) {
    std::wstring wideName = ToWide(name);
    wchar_t small[256];
    SetLastError(0);
    DWORD n = GetEnvironmentVariableW(wideName.c_str(), small, 256);
    if (n == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND)
        return nullptr;
    std::wstring value;
    if (n >= 256) {
        // Too long for the buffer: n is the room it needs.
        value.resize(n);
        n = GetEnvironmentVariableW(wideName.c_str(), value.data(), n);
        value.resize(n < value.size() ? n : 0);
    } else {
        value.assign(small, n);
    }
    // Kept for the run: the caller holds on to the text, which stays where it is while
    // the variable keeps its value.
    std::string text = ToUtf8(value);
    std::string& kept = environment_[name];
    if (kept != text)
        kept = std::move(text);
    return kept.c_str();
}

} // namespace tavorn
