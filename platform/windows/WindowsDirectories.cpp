// Directory searches, drives and path resolution on a Windows host.
//
// Each search level reads its directory once (FindFirstFileExW, with the volume's short
// names): the listing gives the search its entries, their aliases, sizes and times, and
// the resolution of every path the walker builds below it.  Paths handed to the system
// are rebuilt from long names only, never from aliases.
#include "platform/windows/WindowsPlatform.h"

#include "names/FileNameRules.h"

#include <windows.h>

#include <algorithm>
#include <string_view>

namespace tavorn {

namespace {

// The search state of a Windows level: which level, and which of its entries is current.
struct WinFindState : FindState {
    WinLevel* level = nullptr;
    std::size_t index = 0;
};

WinFindState* StateOf(FindRecord& record) {
    return static_cast<WinFindState*>(record.state.get());
}

// The attribute bits a DOS directory entry can show.
constexpr DWORD kDosAttributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                                 FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_DIRECTORY |
                                 FILE_ATTRIBUTE_ARCHIVE;

std::string UpperCopy(const std::string& s) {
    std::string u(s);
    for (char& c : u)
        c = AsciiUpperChar(c);
    return u;
}

// True when the components in `key` begin `parts`.
bool KeyIsPrefix(const std::vector<std::string>& key, const std::vector<std::string>& parts) {
    if (key.size() > parts.size())
        return false;
    for (std::size_t i = 0; i < key.size(); ++i)
        if (!EqualIgnoringAsciiCase(key[i], parts[i]))
            return false;
    return true;
}

std::uint64_t Ticks(const FILETIME& time) {
    return (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

// How much of `path` is its root: "X:\" or "\\server\share\"; 0 when it has none.
std::size_t RootLength(const std::wstring& path) {
    if (path.size() >= 3 && path[1] == L':' && path[2] == L'\\')
        return 3;
    if (path.size() >= 2 && path[0] == L'\\' && path[1] == L'\\') {
        std::size_t server = path.find(L'\\', 2);
        if (server == std::wstring::npos)
            return path.size();
        std::size_t share = path.find(L'\\', server + 1);
        return share == std::wstring::npos ? path.size() : share + 1;
    }
    return 0;
}

std::wstring Join(const std::wstring& directory, const std::wstring& name) {
    if (!directory.empty() && directory.back() == L'\\')
        return directory + name;
    return directory + L'\\' + name;
}

// The directory above `path`, or `path` itself at the root.
std::wstring ParentOf(const std::wstring& path) {
    std::size_t root = RootLength(path);
    std::size_t cut = path.find_last_of(L'\\');
    if (cut == std::wstring::npos || cut < root)
        return path.substr(0, root ? root : path.size());
    return path.substr(0, std::max(cut, root));
}

// `path` without a trailing backslash, unless that is its root's.
std::wstring Trimmed(std::wstring path) {
    if (path.compare(0, 4, L"\\\\?\\") == 0)
        path = path.compare(4, 4, L"UNC\\") == 0 ? L"\\" + path.substr(7) : path.substr(4);
    while (path.size() > RootLength(path) && !path.empty() && path.back() == L'\\')
        path.pop_back();
    return path;
}

// The directory a path starting at `anchor` starts from.
int AnchorDirectory(const std::string& anchor, std::wstring& path) {
    wchar_t small[MAX_PATH];
    std::wstring buffer;
    if (anchor.size() == 3) {
        path = std::wstring{static_cast<wchar_t>(anchor[0]), L':', L'\\'};
        return 0;
    }
    // A share or a long form is a root already: its long path is the plain form
    // (SystemPath gives the long one back where it is needed).
    if (anchor.size() > 3 && anchor[0] == '\\' && anchor[1] == '\\') {
        path = Trimmed(ToWide(anchor));
        return 0;
    }
    // "D:" is the current directory of drive D, "\" the root of the current one, ""
    // the current directory itself.
    std::wstring name = anchor.empty() ? L"." : ToWide(anchor);
    DWORD n = GetFullPathNameW(name.c_str(), MAX_PATH, small, nullptr);
    if (n == 0)
        return -1;
    if (n >= MAX_PATH) {
        buffer.resize(n);
        n = GetFullPathNameW(name.c_str(), n, buffer.data(), nullptr);
        if (n == 0 || n >= buffer.size())
            return -1;
        buffer.resize(n);
    } else {
        buffer.assign(small, n);
    }
    path = Trimmed(buffer);
    return 0;
}

// True when `path` is a directory, following links as the host does.
bool IsHostDirectory(const std::wstring& path) {
    DWORD attributes = GetFileAttributesW(SystemPath(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Fills size, time and attributes of the file a file link points to, its host attributes
// in `attributes`; false when it points to nothing or to a directory (those are not
// presented).
bool FollowFileLink(const std::wstring& path, WinEntry& entry, std::uint32_t& attributes) {
    HANDLE file =
        CreateFileW(SystemPath(path).c_str(), FILE_READ_ATTRIBUTES,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_NO_RECALL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    BY_HANDLE_FILE_INFORMATION info;
    bool ok = GetFileInformationByHandle(file, &info) &&
              !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
    CloseHandle(file);
    if (!ok)
        return false;
    attributes = info.dwFileAttributes;
    entry.attrib = static_cast<std::uint8_t>(info.dwFileAttributes & kDosAttributes);
    entry.size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    entry.writeTime = Ticks(info.ftLastWriteTime);
    return true;
}

// The entry of `entries` that `component` names: by alias, else by long name (the first
// in byte order), ignoring ASCII case.
const WinEntry* Lookup(const std::vector<WinEntry>& entries, const std::string& component) {
    std::string upper = UpperCopy(component);
    auto byAlias = [](const WinEntry& e, const std::string& key) { return e.alias < key; };
    auto it = std::lower_bound(entries.begin(), entries.end(), upper, byAlias);
    if (it != entries.end() && it->alias == upper)
        return &*it;
    const WinEntry* best = nullptr;
    for (const WinEntry& e : entries)
        if (EqualIgnoringAsciiCase(e.name, component) && (!best || e.name < best->name))
            best = &e;
    return best;
}

} // namespace

bool SplitWindowsPath(const std::string& path, std::string& anchor,
                      std::vector<std::string>& parts) {
    auto separator = [](char c) { return c == '\\' || c == '/'; };
    std::size_t i = 0;
    anchor.clear();
    parts.clear();
    if (path.compare(0, 4, "\\\\?\\") == 0) {
        // The long form, which the system takes as it stands: "\\?\D:\" or
        // "\\?\UNC\server\share\"; its separators are backslashes only.
        if (path.size() >= 6 && path[5] == ':' && (path.size() == 6 || path[6] == '\\')) {
            char letter = AsciiUpperChar(path[4]);
            if (letter < 'A' || letter > 'Z')
                return false;
            anchor = std::string("\\\\?\\") + letter + ":\\";
            i = 7;
        } else if (path.size() > 8 && EqualIgnoringAsciiCase(path.substr(4, 4), "UNC\\")) {
            std::size_t server = path.find('\\', 8);
            if (server == std::string::npos || server == 8)
                return false;
            std::size_t share = std::min(path.find('\\', server + 1), path.size());
            if (share == server + 1)
                return false;
            anchor = "\\\\?\\UNC\\" + path.substr(8, share - 8) + '\\';
            i = share + 1;
        } else {
            return false;
        }
    } else if (path.size() >= 2 && separator(path[0]) && separator(path[1])) {
        // A share: "\\server\share\".
        std::size_t server = path.find_first_of("\\/", 2);
        if (server == std::string::npos || server == 2)
            return false;
        std::size_t share = std::min(path.find_first_of("\\/", server + 1), path.size());
        if (share == server + 1)
            return false;
        anchor = "\\\\" + path.substr(2, server - 2) + '\\' +
                 path.substr(server + 1, share - server - 1) + '\\';
        i = share + 1;
    } else {
        if (path.size() >= 2 && path[1] == ':') {
            char letter = AsciiUpperChar(path[0]);
            if (letter < 'A' || letter > 'Z')
                return false;
            anchor = std::string{letter, ':'};
            i = 2;
        }
        if (i < path.size() && separator(path[i])) {
            anchor += '\\';
            ++i;
        }
    }
    const char* separators = anchor.compare(0, 4, "\\\\?\\") == 0 ? "\\" : "\\/";
    while (i < path.size()) {
        std::size_t j = path.find_first_of(separators, i);
        if (j == std::string::npos)
            j = path.size();
        if (j > i)
            parts.push_back(path.substr(i, j - i));
        i = j + 1;
    }
    return true;
}

bool PresentEntry(const std::wstring& directory, const FoundEntry& found, WinEntry& entry) {
    // WSL's special files; its symbolic links are name surrogates.
    constexpr std::uint32_t kWslSpecialTags[] = {
        0x80000023u /* AF_UNIX */, 0x80000024u /* LX_FIFO */, 0x80000025u /* LX_CHR */,
        0x80000026u /* LX_BLK */};
    entry = WinEntry();
    entry.wide = found.name;
    std::uint32_t attributes = found.attributes;
    if (attributes & FILE_ATTRIBUTE_DEVICE)
        return false;
    const bool reparse = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    if (reparse)
        for (std::uint32_t tag : kWslSpecialTags)
            if (found.reparseTag == tag)
                return false;
    // A tag of 0 is none a volume gives; wine reports its links so.
    if (reparse && (found.reparseTag == 0 || IsReparseTagNameSurrogate(found.reparseTag))) {
        // Symbolic links, junctions, mount points and WSL links name another entry: a
        // directory of theirs is neither listed nor entered, a file link shows as the
        // file it points to.
        if ((attributes & FILE_ATTRIBUTE_DIRECTORY) ||
            !FollowFileLink(Join(directory, entry.wide), entry, attributes))
            return false;
    } else {
        // Every other reparse point (cloud placeholders such as OneDrive's, deduplicated
        // or compressed files, storage managers) is the entry itself.
        entry.attrib = static_cast<std::uint8_t>(attributes & kDosAttributes);
        if (!(attributes & FILE_ATTRIBUTE_DIRECTORY))
            entry.size = found.size;
        entry.writeTime = found.writeTime;
    }
    entry.onDisk = (attributes & kDataElsewhere) == 0;
    entry.name = ToUtf8(entry.wide);
    return true;
}

std::vector<WinEntry> ReadWindowsDirectory(const std::wstring& path) {
    std::vector<WinEntry> entries;
    std::vector<std::string> shortNames;
    WIN32_FIND_DATAW data;
    std::wstring pattern = SystemPath(Join(path, L"*"));
    HANDLE find = FindFirstFileExW(pattern.c_str(), FindExInfoStandard, &data,
                                   FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (find == INVALID_HANDLE_VALUE && GetLastError() == ERROR_INVALID_PARAMETER)
        find = FindFirstFileExW(pattern.c_str(), FindExInfoStandard, &data, FindExSearchNameMatch,
                                nullptr, 0);
    if (find == INVALID_HANDLE_VALUE)
        return entries;
    do {
        const wchar_t* name = data.cFileName;
        if (name[0] == L'.' && (name[1] == 0 || (name[1] == L'.' && name[2] == 0)))
            continue;
        FoundEntry found;
        found.name = name;
        found.attributes = data.dwFileAttributes;
        // The tag stands in dwReserved0 when the entry is a reparse point.
        found.reparseTag = data.dwReserved0;
        found.size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
        found.writeTime = Ticks(data.ftLastWriteTime);
        WinEntry entry;
        if (!PresentEntry(path, found, entry))
            continue;
        entries.push_back(std::move(entry));
        shortNames.push_back(ToUtf8(data.cAlternateFileName));
    } while (FindNextFileW(find, &data));
    FindClose(find);
    std::vector<std::string> longNames(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i)
        longNames[i] = entries[i].name;
    std::vector<std::string> aliases = AssignWindowsAliases(longNames, shortNames);
    for (std::size_t i = 0; i < entries.size(); ++i)
        entries[i].alias = std::move(aliases[i]);
    std::sort(entries.begin(), entries.end(),
              [](const WinEntry& a, const WinEntry& b) { return a.alias < b.alias; });
    return entries;
}

WindowsPlatform::~WindowsPlatform() {
    for (WinLevel* level : levels_)
        delete level;
}

int WindowsPlatform::DriveExists(int driveNumber) {
    if (driveNumber < 1 || driveNumber > 26)
        return -1;
    // Asked of the volume's root itself, not of the drive mask that GetLogicalDrives
    // returns: that mask can lag behind a drive just made (wine keeps it until its
    // server restarts).  An empty card reader or CD drive exists; SetErrorMode keeps it
    // from asking for a disk.
    wchar_t root[] = {static_cast<wchar_t>(L'A' + driveNumber - 1), L':', L'\\', 0};
    UINT type = GetDriveTypeW(root);
    return type == DRIVE_NO_ROOT_DIR ? -1 : 0;
}

int WindowsPlatform::CurrentDrive() {
    wchar_t small[MAX_PATH];
    DWORD n = GetCurrentDirectoryW(MAX_PATH, small);
    std::wstring current;
    if (n >= MAX_PATH) {
        current.resize(n);
        n = GetCurrentDirectoryW(n, current.data());
        current.resize(n < current.size() ? n : 0);
    } else {
        current.assign(small, n);
    }
    current = Trimmed(current);
    if (current.size() >= 2 && current[1] == L':') {
        wchar_t letter = current[0];
        if (letter >= L'a' && letter <= L'z')
            letter = static_cast<wchar_t>(letter - 0x20);
        if (letter >= L'A' && letter <= L'Z')
            return letter - L'A';
    }
    // A current directory on a share has no drive: C: when it exists, else the first.
    if (DriveExists(3) == 0)
        return 2;
    for (int drive = 1; drive <= 26; ++drive)
        if (DriveExists(drive) == 0)
            return drive - 1;
    return 2;
}

// Finds the directory that `parts` (below `anchor`) names: its long path in `path`, and
// in `level` the level that lists it when it is one on the descent path.  The deepest
// level whose path begins `parts` serves the first components, so a path the walker
// built costs one lookup in a listing already read.
int WindowsPlatform::ResolveDirectory(const std::string& anchor,
                                      const std::vector<std::string>& parts, std::wstring& path,
                                      WinLevel*& level) {
    std::size_t next = 0;
    level = nullptr;
    for (auto it = levels_.rbegin(); it != levels_.rend(); ++it) {
        WinLevel* candidate = *it;
        if (EqualIgnoringAsciiCase(candidate->anchor, anchor) &&
            KeyIsPrefix(candidate->key, parts)) {
            level = candidate;
            next = candidate->key.size();
            break;
        }
    }
    if (level)
        path = level->path;
    else if (AnchorDirectory(anchor, path) != 0)
        return -1;
    for (; next < parts.size(); ++next) {
        const std::string& part = parts[next];
        if (part == ".")
            continue;
        if (part == "..") {
            path = ParentOf(path);
            level = nullptr;
            continue;
        }
        std::vector<WinEntry> scratch;
        if (!level)
            scratch = ReadWindowsDirectory(path);
        const WinEntry* entry = Lookup(level ? level->entries : scratch, part);
        if (entry && (entry->attrib & kAttrDirectory)) {
            path = Join(path, entry->wide);
        } else if (!entry) {
            // Not presented (a junction, say) but typed by the user: the host follows
            // it as usual.
            std::wstring typed = Join(path, ToWide(part));
            if (!IsHostDirectory(typed))
                return -1;
            path = typed;
        } else {
            return -1;
        }
        level = nullptr;
    }
    return 0;
}

// Finds the entry the last component of `path` names: the long path of its directory in
// `parentPath`, and the entry in `entry` with `listed` set when the directory presents
// it; -1 when the directory cannot be found or the path has no last component.
int WindowsPlatform::ResolveLast(const std::string& path, std::wstring& parentPath, WinEntry& entry,
                                 bool& listed) {
    listed = false;
    std::string anchor;
    std::vector<std::string> parts;
    if (!SplitWindowsPath(path, anchor, parts) || parts.empty())
        return -1;
    std::string last = parts.back();
    parts.pop_back();
    WinLevel* level = nullptr;
    if (ResolveDirectory(anchor, parts, parentPath, level) != 0)
        return -1;
    std::vector<WinEntry> scratch;
    if (!level)
        scratch = ReadWindowsDirectory(parentPath);
    if (const WinEntry* found = Lookup(level ? level->entries : scratch, last)) {
        entry = *found;
        listed = true;
    } else {
        entry = WinEntry();
        entry.name = last;
        entry.wide = ToWide(last);
    }
    return 0;
}

int WindowsPlatform::GetAttributes(const std::string& path, std::uint8_t& attrib) {
    std::string anchor;
    std::vector<std::string> parts;
    if (path.empty() || !SplitWindowsPath(path, anchor, parts))
        return -1;
    std::wstring hostPath;
    WinLevel* level = nullptr;
    const bool dots = !parts.empty() && (parts.back() == "." || parts.back() == "..");
    if (parts.empty() || dots) {
        if (ResolveDirectory(anchor, parts, hostPath, level) != 0 || !IsHostDirectory(hostPath))
            return -1;
        attrib = kAttrDirectory;
        return 0;
    }
    WinEntry entry;
    bool listed = false;
    if (ResolveLast(path, hostPath, entry, listed) != 0)
        return -1;
    if (listed) {
        attrib = entry.attrib;
        return 0;
    }
    if (entry.name.find_first_of("*?") != std::string::npos)
        return -1; // a pattern, not a name
    // Not presented but typed by the user (a junction, say): the host follows it.
    DWORD attributes = GetFileAttributesW(SystemPath(Join(hostPath, entry.wide)).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return -1;
    attrib = static_cast<std::uint8_t>(attributes & kDosAttributes);
    return 0;
}

int WindowsPlatform::FindFirst(const std::string& pattern, FindRecord& record) {
    FindClose(record);
    std::string anchor;
    std::vector<std::string> parts;
    if (!SplitWindowsPath(pattern, anchor, parts) || parts.empty())
        return -1;
    parts.pop_back(); // the "*.*" that ends the directory's search pattern
    std::wstring path;
    WinLevel* parent = nullptr;
    if (ResolveDirectory(anchor, parts, path, parent) != 0)
        return -1;
    auto* level = new WinLevel;
    level->anchor = anchor;
    level->key.reserve(parts.size());
    // A path through "." or ".." is no prefix of any other: it is not looked up again.
    for (const std::string& p : parts)
        level->key.push_back(p == "." || p == ".." ? std::string("\x01") : UpperCopy(p));
    level->path = std::move(path);
    level->entries = ReadWindowsDirectory(level->path);
    if (level->entries.empty()) {
        delete level;
        return -1;
    }
    levels_.push_back(level);
    auto* state = new WinFindState;
    state->level = level;
    record.state.reset(state);
    record.name = level->entries[0].alias;
    record.attrib = level->entries[0].attrib;
    record.size = 0;
    record.date = record.time = 0;
    return 0;
}

int WindowsPlatform::FindNext(FindRecord& record) {
    if (!record.state)
        return -1;
    WinLevel* level = StateOf(record)->level;
    std::size_t index = ++StateOf(record)->index;
    if (index >= level->entries.size())
        return -1;
    record.name = level->entries[index].alias;
    record.attrib = level->entries[index].attrib;
    record.size = 0;
    record.date = record.time = 0;
    return 0;
}

int WindowsPlatform::FindDetails(FindRecord& record) {
    if (!record.state)
        return -1;
    WinLevel* level = StateOf(record)->level;
    if (StateOf(record)->index >= level->entries.size())
        return -1;
    // The directory read brought size and time with each name: no further call.
    const WinEntry& entry = level->entries[StateOf(record)->index];
    record.size = entry.size;
    PackDosTime(entry.writeTime, record.date, record.time);
    return 0;
}

void WindowsPlatform::FindClose(FindRecord& record) {
    if (!record.state)
        return;
    WinLevel* level = StateOf(record)->level;
    record.state.reset();
    auto it = std::find(levels_.begin(), levels_.end(), level);
    if (it == levels_.end())
        return;
    levels_.erase(it);
    delete level;
}

int WindowsPlatform::HostName(FindRecord& record, std::string& name) {
    if (!record.state)
        return -1;
    const WinLevel* level = StateOf(record)->level;
    if (StateOf(record)->index >= level->entries.size())
        return -1;
    name = level->entries[StateOf(record)->index].name;
    return 0;
}

int WindowsPlatform::HostDirectory(const std::string& path, std::string& hostPath) {
    // Split and resolved as the walk's search of it is ("D:" is the drive's root).
    std::string anchor;
    std::vector<std::string> parts;
    if (!SplitWindowsPath(path + "\\*.*", anchor, parts) || parts.empty())
        return -1;
    parts.pop_back();
    std::wstring wide;
    WinLevel* level = nullptr;
    if (ResolveDirectory(anchor, parts, wide, level) != 0)
        return -1;
    // A path typed relative stays relative while it stays below the current directory;
    // its components are the long names, which every program can open (a generated
    // alias is no name the volume knows).
    std::wstring current;
    if (anchor.empty() && AnchorDirectory(anchor, current) == 0) {
        if (wide == current)
            wide = L".";
        else if (wide.size() > current.size() && wide.compare(0, current.size(), current) == 0 &&
                 (current.back() == L'\\' || wide[current.size()] == L'\\'))
            wide.erase(0, current.size() + (current.back() == L'\\' ? 0 : 1));
    }
    hostPath = ToUtf8(wide);
    return 0;
}

char WindowsPlatform::HostSeparator() {
    return '\\';
}

} // namespace tavorn
