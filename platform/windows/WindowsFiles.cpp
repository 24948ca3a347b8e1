// Archive files on a Windows host: opened by their long-name path, read only and never
// created, and read with positioned reads so that the program's own reader keeps the
// position.
#include "platform/windows/WindowsPlatform.h"

#include <windows.h>

namespace tavorn {

bool MeansNothingToRead(std::uint32_t error) {
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ||
           error == ERROR_INVALID_NAME || error == ERROR_DIRECTORY || error == ERROR_HANDLE_EOF;
}

void* OpenPresentedArchive(const std::wstring& hostPath, const WinEntry& entry, std::uint64_t& size,
                           bool& absent) {
    // Nothing to read unless shown otherwise: a file that has gone, is no longer a
    // regular file or is empty holds no member.
    absent = true;
    if (entry.attrib & kAttrDirectory)
        return nullptr;
    // A file whose data is not on the disk would be fetched by the first read: it is
    // listed, never opened.
    if (!entry.onDisk)
        return nullptr;
    // Others may go on writing, renaming or deleting it meanwhile, as they could on a
    // POSIX host.  A file whose data has gone elsewhere since the directory was read
    // stays there: the open asks for no recall, and the attributes are read again.
    HANDLE file =
        CreateFileW(SystemPath(hostPath).c_str(), GENERIC_READ,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_NO_RECALL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        absent = MeansNothingToRead(GetLastError());
        return nullptr;
    }
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileType(file) != FILE_TYPE_DISK || !GetFileInformationByHandle(file, &info) ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | kDataElsewhere)) ||
        (info.nFileSizeHigh == 0 && info.nFileSizeLow == 0)) {
        CloseHandle(file);
        return nullptr;
    }
    // A byte-range lock of another program shows only when reading: one byte is read
    // here, so that a locked archive is denied like one opened without sharing.
    char first;
    DWORD n = 0;
    OVERLAPPED start = {};
    if (!ReadFile(file, &first, 1, &n, &start)) {
        absent = MeansNothingToRead(GetLastError());
        CloseHandle(file);
        return nullptr;
    }
    absent = false;
    size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    return file;
}

int WindowsPlatform::OpenArchive(const std::string& path, std::uint64_t& size, bool& absent) {
    absent = true;
    std::wstring directory;
    WinEntry entry;
    bool listed = false;
    if (ResolveLast(path, directory, entry, listed) != 0)
        return -1;
    std::wstring hostPath = directory;
    if (hostPath.empty() || hostPath.back() != L'\\')
        hostPath += L'\\';
    hostPath += entry.wide;
    void* file = OpenPresentedArchive(hostPath, entry, size, absent);
    if (!file)
        return -1;
    for (std::size_t i = 0; i < archives_.size(); ++i)
        if (!archives_[i]) {
            archives_[i] = file;
            return static_cast<int>(i);
        }
    archives_.push_back(file);
    return static_cast<int>(archives_.size() - 1);
}

long long WindowsPlatform::ReadArchive(int handle, std::uint64_t offset, void* buffer,
                                       std::size_t count) {
    if (handle < 0 || static_cast<std::size_t>(handle) >= archives_.size() ||
        !archives_[static_cast<std::size_t>(handle)])
        return -1;
    if (offset > static_cast<std::uint64_t>(INT64_MAX))
        return 0;
    if (count > 0x40000000)
        count = 0x40000000; // one ReadFile takes a 32-bit count
    OVERLAPPED at = {};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD n = 0;
    if (!ReadFile(archives_[static_cast<std::size_t>(handle)], buffer, static_cast<DWORD>(count),
                  &n, &at))
        return GetLastError() == ERROR_HANDLE_EOF ? 0 : -1;
    return n;
}

void WindowsPlatform::CloseArchive(int handle) {
    if (handle < 0 || static_cast<std::size_t>(handle) >= archives_.size())
        return;
    if (void* file = archives_[static_cast<std::size_t>(handle)])
        CloseHandle(file);
    archives_[static_cast<std::size_t>(handle)] = nullptr;
}

} // namespace tavorn
