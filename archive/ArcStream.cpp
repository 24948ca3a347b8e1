// The buffered archive reader.
#include "archive/ArcStream.h"

#include "platform/Platform.h"

#include <cstring>

namespace tavorn {

namespace {
constexpr std::uint64_t kLargestPosition = 0x7FFFFFFFFFFFFFFFull;
} // namespace

ArcStream::ArcStream() = default;

ArcStream::~ArcStream() {
    Close();
}

int ArcStream::Open(const std::string& path) {
    Close();
    eof = fail = bad = false;
    position = 0;
    bufferStart = 0;
    bufferLength = 0;
    fileSize = 0;
    absent = false;
    handle = Host().OpenArchive(path, fileSize, absent);
    if (handle < 0) {
        handle = -1;
        fail = true;
        return -1;
    }
    absent = false; // only a failed open can find nothing there
    buffer.resize(kArcBufferSize);
    return 0;
}

void ArcStream::Close() {
    if (handle >= 0)
        Host().CloseArchive(handle);
    handle = -1;
}

bool ArcStream::Fill(std::uint64_t offset) {
    bufferStart = offset;
    bufferLength = 0;
    if (handle < 0)
        return false;
    long long n = source ? source->ReadAt(offset, buffer.data(), buffer.size())
                         : Host().ReadArchive(handle, offset, buffer.data(), buffer.size());
    if (n < 0) {
        bad = true;
        return false;
    }
    bufferLength = static_cast<std::size_t>(n);
    return n > 0;
}

std::size_t ArcStream::Read(void* out, std::size_t count) {
    auto* dest = static_cast<unsigned char*>(out);
    std::size_t done = 0;
    while (done < count) {
        if (position < bufferStart || position >= bufferStart + bufferLength) {
            if (!Fill(position))
                break;
        }
        std::size_t offset = static_cast<std::size_t>(position - bufferStart);
        std::size_t n = bufferLength - offset;
        if (n > count - done)
            n = count - done;
        std::memcpy(dest + done, buffer.data() + offset, n);
        done += n;
        position += n;
    }
    if (done < count)
        eof = fail = true;
    return done;
}

int ArcStream::Get() {
    unsigned char c;
    return Read(&c, 1) == 1 ? c : -1;
}

std::size_t ArcStream::Peek(void* out, std::size_t count) {
    if (count > buffer.size())
        count = buffer.size();
    std::uint64_t bufferEnd = bufferStart + bufferLength;
    // Refill only when bytes are missing that the file still holds; the refill starts at
    // the position, so the reads that follow the peek are served from it too.
    bool inside = position >= bufferStart && position <= bufferEnd;
    if (!inside || (bufferEnd - position < count && bufferEnd < fileSize))
        Fill(position);
    if (position < bufferStart || position >= bufferStart + bufferLength)
        return 0;
    std::size_t offset = static_cast<std::size_t>(position - bufferStart);
    std::size_t n = bufferLength - offset;
    if (n > count)
        n = count;
    std::memcpy(out, buffer.data() + offset, n);
    return n;
}

std::size_t ArcStream::ReadAt(std::uint64_t offset, void* out, std::size_t count) {
    if (handle < 0)
        return 0;
    auto* dest = static_cast<unsigned char*>(out);
    std::size_t done = 0;
    while (done < count) {
        long long n = Host().ReadArchive(handle, offset + done, dest + done, count - done);
        if (n <= 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    return done;
}

void ArcStream::ReadThrough(ArcSource* from) {
    source = from;
    eof = fail = bad = false;
    position = 0;
    bufferStart = 0;
    bufferLength = 0;
}

int ArcStream::Seek(std::uint64_t target) {
    if (target > kLargestPosition) {
        fail = true;
        return -1;
    }
    eof = false;
    position = target;
    return 0;
}

} // namespace tavorn
