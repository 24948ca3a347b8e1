// Spawning tavorn.exe with pipes for its three standard streams (the Windows build of
// the tests).
#include "support/RunTavorn.h"

#include "support/windows/WideText.h"

#include <windows.h>

#include <cstdlib>
#include <thread>

namespace tavorn::test {

namespace {

// `arg` quoted as the C library of the child splits its command line.
std::wstring QuotedArgument(const std::wstring& arg) {
    // An empty argument needs the quotes too, or it would vanish from the command line.
    if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos)
        return arg;
    std::wstring quoted = L"\"";
    // Backslashes are held back until the next character is known, since they are special only
    // before a quote. In a\"b the one backslash becomes three (two for itself, one for the quote),
    // while in a\b c it stays single.
    std::size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        quoted.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        quoted += c;
    }
    quoted.append(backslashes * 2, L'\\');
    return quoted + L"\"";
}

// An entry reads NAME=value. The equals sign must come right after the name, so TZ does not match
// TZX=1; case is ignored, as Windows does for variable names.
bool SameName(const std::wstring& entry, const std::string& name) {
    std::wstring wide = Wide(name);
    if (entry.size() <= wide.size() || entry[wide.size()] != L'=')
        return false;
    return CompareStringOrdinal(entry.data(), static_cast<int>(wide.size()), wide.data(),
                                static_cast<int>(wide.size()), TRUE) == CSTR_EQUAL;
}

// This process's environment with `options` applied, as CreateProcessW takes it.
std::wstring Environment(const RunOptions& options) {
    std::wstring block;
    wchar_t* strings = GetEnvironmentStringsW();
    // The block is a row of zero-terminated strings ended by an empty one, so each step passes the
    // text and its zero.
    for (const wchar_t* p = strings; p && *p; p += wcslen(p) + 1) {
        std::wstring entry(p);
        bool drop = false;
        for (const std::string& name : options.unset)
            drop = drop || SameName(entry, name);
        // Variables about to be set are dropped as well, so none appears twice; a name both in
        // `unset` and in `env` ends up set.
        for (const auto& variable : options.env)
            drop = drop || SameName(entry, variable.first);
        if (!drop)
            block += entry + L'\0';
    }
    if (strings)
        FreeEnvironmentStringsW(strings);
    for (const auto& [name, value] : options.env)
        block += Wide(name) + L'=' + Wide(value) + L'\0';
    return block + L'\0';
}

// Reads `pipe` to its end into `into`.
void Drain(HANDLE pipe, std::string* into) {
    char buffer[65536];
    DWORD n = 0;
    // The read fails once every write end of the pipe is closed, which is how the loop ends.
    while (ReadFile(pipe, buffer, sizeof buffer, &n, nullptr) && n > 0)
        into->append(buffer, n);
}

// A pipe whose end `childEnd` (0 read, 1 write) the child inherits.
void MakePipe(HANDLE ends[2], int childEnd) {
    // Both ends start out inheritable, and the parent's is then taken back. A child that inherited
    // the write end of its own input would never see that input end.
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    if (!CreatePipe(&ends[0], &ends[1], &inherit, 0))
        std::abort();
    SetHandleInformation(ends[1 - childEnd], HANDLE_FLAG_INHERIT, 0);
}

} // namespace

std::string TavornBinary() {
    return TAVORN_BINARY;
}
std::string SourceDir() {
    return TAVORN_SOURCE_DIR;
}

std::string CorpusDir() {
    std::string dir = TAVORN_CORPUS_DIR;
    DWORD attributes = GetFileAttributesW(Wide(dir).c_str());
    // The failure value has all its bits set, so it must be ruled out before the directory bit is
    // tested.
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)
               ? dir
               : std::string();
}

RunResult RunTavorn(const std::vector<std::string>& args, const RunOptions& options) {
    HANDLE in[2], out[2], err[2];
    MakePipe(in, 0);
    MakePipe(out, 1);
    MakePipe(err, 1);
    std::wstring binary = Wide(TavornBinary());
    std::wstring command = QuotedArgument(binary);
    for (const std::string& arg : args)
        command += L' ' + QuotedArgument(Wide(arg));
    std::wstring environment = Environment(options);
    std::wstring cwd = Wide(options.cwd);
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in[0];
    startup.hStdOutput = out[1];
    startup.hStdError = err[1];
    PROCESS_INFORMATION child = {};
    // CreateProcessW may write into the command line, hence the mutable buffer. The environment is
    // wide text, which the Unicode flag has to announce.
    if (!CreateProcessW(binary.c_str(), command.data(), nullptr, nullptr, TRUE,
                        CREATE_UNICODE_ENVIRONMENT | CREATE_NO_WINDOW, environment.data(),
                        cwd.empty() ? nullptr : cwd.c_str(), &startup, &child))
        std::abort();
    CloseHandle(child.hThread);
    // The parent's copies of the child's ends must go, or the readers would wait forever after the
    // child has ended.
    CloseHandle(in[0]);
    CloseHandle(out[1]);
    CloseHandle(err[1]);
    RunResult result;
    // Each output has its own thread: read one after the other, a child that filled the second
    // pipe would block while the first was still awaited.
    std::thread errReader(Drain, err[0], &result.err);
    std::thread outReader(Drain, out[0], &result.out);
    // The keys are few: they fit the pipe, so writing them cannot wait for the child.
    DWORD written = 0;
    if (!options.input.empty())
        WriteFile(in[1], options.input.data(), static_cast<DWORD>(options.input.size()), &written,
                  nullptr);
    // Closing the pipe, even when nothing was written, gives the child the end of its input.
    CloseHandle(in[1]);
    if (WaitForSingleObject(child.hProcess, static_cast<DWORD>(options.timeoutSeconds) * 1000) !=
        WAIT_OBJECT_0) {
        // The kill also closes the child's pipe ends, which lets the readers finish. Signal 9
        // stands for it, as SIGKILL would on POSIX, and hides the 255.
        TerminateProcess(child.hProcess, 255);
        result.signal = 9;
    }
    // The threads append to the strings in `result`, so both must end before it is returned and
    // before their handles are closed.
    outReader.join();
    errReader.join();
    CloseHandle(out[0]);
    CloseHandle(err[0]);
    DWORD code = 0;
    GetExitCodeProcess(child.hProcess, &code);
    CloseHandle(child.hProcess);
    // A crash code keeps its bits and turns negative: 0xC0000005 gives -1073741819.
    result.exitCode = result.signal ? -1 : static_cast<int>(code);
    return result;
}

} // namespace tavorn::test
