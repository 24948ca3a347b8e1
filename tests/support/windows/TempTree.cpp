// Making and removing temporary trees (the Windows build of the tests): Windows paths,
// made and removed with wide Win32 calls.
#include "support/TempTree.h"

#include "support/windows/LocalFileTime.h"
#include "support/windows/WideText.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>

namespace tavorn::test {

namespace {

// Creates every directory named before a backslash in `path`, top down, since CreateDirectoryW
// makes one level at a time. The part after the last backslash is left alone: C:\t\a\b.txt gives
// C:\t, then C:\t\a. A directory that already exists just makes its call fail, which is ignored.
void MakeParents(const std::string& path) {
    // Index 3 is the first character after a drive root such as C:\, so the root itself is not
    // tried.
    for (std::size_t i = 3; i < path.size(); ++i)
        if (path[i] == '\\')
            CreateDirectoryW(Wide(path.substr(0, i)).c_str(), nullptr);
}

// Removes `path` and everything below it.
void RemoveTree(const std::wstring& path) {
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW((path + L"\\*").c_str(), &data);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            std::wstring name = data.cFileName;
            // Following these two would re-enter this directory or climb out of it.
            if (name == L"." || name == L"..")
                continue;
            std::wstring child = path + L'\\' + name;
            // A read-only entry would refuse deletion. `data` still holds the attributes from the
            // listing, so the directory test below is unaffected.
            SetFileAttributesW(child.c_str(), FILE_ATTRIBUTE_NORMAL);
            if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                RemoveTree(child);
            else
                DeleteFileW(child.c_str());
        } while (FindNextFileW(find, &data));
        // The search handle must be closed first: while it is open, the directory cannot be fully
        // removed.
        FindClose(find);
    }
    RemoveDirectoryW(path.c_str());
}

} // namespace

TempTree::TempTree() {
    wchar_t base[MAX_PATH + 1];
    DWORD n = GetTempPathW(MAX_PATH + 1, base);
    // On success the count excludes the ending null; a count above MAX_PATH is the room needed,
    // with no path in `base`.
    if (n == 0 || n > MAX_PATH)
        std::abort();
    std::wstring dir(base, n);
    if (dir.back() != L'\\')
        dir += L'\\';
    CreateDirectoryW(dir.c_str(), nullptr); // a fresh wine prefix may lack it
    // Tick count and process id spread the starting numbers of concurrent test runs. Creating the
    // directory is itself the test for a free name, so two processes cannot get the same one;
    // 12345678 gives tavorn-test-345678.
    for (unsigned attempt = GetTickCount() ^ GetCurrentProcessId();; ++attempt) {
        std::wstring candidate = dir + L"tavorn-test-" + std::to_wstring(attempt % 1000000);
        if (CreateDirectoryW(candidate.c_str(), nullptr)) {
            root = Narrow(candidate);
            return;
        }
        // Any other error would recur for every number and the loop would not end.
        if (GetLastError() != ERROR_ALREADY_EXISTS)
            std::abort();
    }
}

TempTree::TempTree(const std::string&) : TempTree() {}

// Through the long form, which also removes names the plain one cannot reach (a trailing
// dot or blank, paths past MAX_PATH).
TempTree::~TempTree() {
    // Windows takes a path with this prefix literally, so `root` must be absolute and use
    // backslashes only.
    RemoveTree(L"\\\\?\\" + Wide(root));
}

std::string TempTree::Path(const std::string& relative) const {
    std::string path = root + "\\" + relative;
    for (char& c : path)
        if (c == '/')
            c = '\\';
    return path;
}

// Replaces an existing file; empty content leaves one of zero length.
void TempTree::File(const std::string& relative, const std::string& content) {
    std::string path = Path(relative);
    MakeParents(path);
    HANDLE file = CreateFileW(Wide(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        std::abort();
    DWORD written = 0;
    if (!content.empty())
        WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &written, nullptr);
    CloseHandle(file);
}

void TempTree::Dir(const std::string& relative) {
    // The added backslash makes MakeParents create the last component too.
    MakeParents(Path(relative) + "\\");
}

void TempTree::SetTime(const std::string& relative, int year, int month, int day, int hour,
                       int minute) {
    FILETIME stamp;
    if (!LocalFileTime(year, month, day, hour, minute, 0, stamp))
        std::abort();
    // Backup semantics let a directory be opened as well as a file.
    HANDLE file = CreateFileW(Wide(Path(relative)).c_str(), FILE_WRITE_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        std::abort();
    // Only the last-write time changes; null leaves creation and access times alone.
    SetFileTime(file, nullptr, nullptr, &stamp);
    CloseHandle(file);
}

void TempTree::Copy(const std::string& from, const std::string& relative) {
    File(relative, ReadFile(from));
}

// `format` takes the index as its one argument: "f%03d.txt" names the eighth file f007.txt. A
// count of 0 still makes the directory.
void TempTree::ManyFiles(const std::string& relative, int count, const char* format) {
    Dir(relative);
    for (int i = 0; i < count; ++i) {
        char name[256];
        std::snprintf(name, sizeof name, format, i);
        File(relative + "\\" + name);
    }
}

std::string Quoted(const std::string& text) {
    return "\"" + text + "\"";
}

std::string DosPath(const std::string& hostPath) {
    std::string dos = hostPath;
    for (char& c : dos)
        if (c == '/')
            c = '\\';
    return dos;
}

// A file that cannot be opened reads as empty, so callers cannot tell the two apart.
std::string ReadFile(const std::string& path) {
    std::string content;
    HANDLE file = CreateFileW(Wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return content;
    char buffer[65536];
    DWORD n = 0;
    // The `::` selects the Win32 call over this function of the same name. A successful read of 0
    // bytes marks the end.
    while (::ReadFile(file, buffer, sizeof buffer, &n, nullptr) && n > 0)
        content.append(buffer, n);
    CloseHandle(file);
    return content;
}

int Shell(const std::string& command) {
    return std::system(command.c_str());
}

std::string CommandOutput(const std::string& command) {
    std::string out;
    // Binary mode keeps carriage returns as the command wrote them.
    if (FILE* pipe = _popen(command.c_str(), "rb")) {
        char buffer[4096];
        std::size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
            out.append(buffer, n);
        _pclose(pipe);
    }
    return out;
}

} // namespace tavorn::test
