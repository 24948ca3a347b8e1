// Text between the program (UTF-8 bytes) and the wide Win32 calls, and the long form of
// paths.
#include "platform/windows/WindowsPlatform.h"

#include <windows.h>

#include <string_view>

namespace tavorn {

std::string ToUtf8(const std::wstring& wide) {
    if (wide.empty())
        return std::string();
    int length = static_cast<int>(wide.size());
    int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), length, nullptr, 0, nullptr, nullptr);
    std::string text(n > 0 ? static_cast<std::size_t>(n) : 0, '\0');
    if (n > 0)
        WideCharToMultiByte(CP_UTF8, 0, wide.data(), length, text.data(), n, nullptr, nullptr);
    return text;
}

std::wstring ToWide(const std::string& text) {
    if (text.empty())
        return std::wstring();
    int length = static_cast<int>(text.size());
    // Every text of the program is UTF-8: the command line and the environment are
    // converted from their wide forms, names from the volume's.
    int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), length, nullptr, 0);
    std::wstring wide(n > 0 ? static_cast<std::size_t>(n) : 0, L'\0');
    if (n > 0)
        MultiByteToWideChar(CP_UTF8, 0, text.data(), length, wide.data(), n);
    return wide;
}

namespace {

// True when a component of `path` ends in a dot or a blank: the plain form would lose
// them ("x.zip." would open "x.zip").
bool EndsComponentInDotOrBlank(const std::wstring& path) {
    for (std::size_t i = 0; i < path.size(); ++i) {
        if (path[i] != L'.' && path[i] != L' ')
            continue;
        if (i + 1 < path.size() && path[i + 1] != L'\\')
            continue;
        // "." and ".." are steps of the path, not names.
        std::size_t start = path.find_last_of(L'\\', i);
        start = start == std::wstring::npos ? 0 : start + 1;
        std::wstring_view name(path.data() + start, i + 1 - start);
        if (name != L"." && name != L"..")
            return true;
    }
    return false;
}

} // namespace

std::wstring SystemPath(const std::wstring& path) {
    // Room for "\*" or a name of the longest kind below MAX_PATH; past it, the plain
    // form would be cut or refused.
    constexpr std::size_t kPlainLimit = MAX_PATH - 14;
    if (path.compare(0, 4, L"\\\\?\\") == 0)
        return path;
    if (path.size() < kPlainLimit && !EndsComponentInDotOrBlank(path))
        return path;
    if (path.size() >= 2 && path[0] == L'\\' && path[1] == L'\\')
        return L"\\\\?\\UNC" + path.substr(1);
    return L"\\\\?\\" + path;
}

} // namespace tavorn
