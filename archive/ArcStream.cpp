// The buffered archive reader.
#include "archive/ArcStream.h"

#include "archive/UnpackedSource.h"
#include "platform/Platform.h"

#include <algorithm>
#include <cstring>

namespace tavorn {

namespace {
constexpr std::uint64_t kLargestPosition = 0x7FFFFFFFFFFFFFFFull;
// The unit of a window after a seek: the page of the hosts' caches, which a read of one
// byte brings in whole.
constexpr std::size_t kPage = 4096;

// A run of bytes of an open stream, read through that stream's buffer by its position:
// forward only when that stream is, and never past the run.
class StreamRun : public ByteSource {
  public:
    // The `length` bytes of `outer` from `start` on (fewer where it ends before).
    StreamRun(ArcStream& outer, std::uint64_t start, std::uint64_t length)
        : outer(outer), start(start), length(length) {}

    long long ReadAt(std::uint64_t offset, void* out, std::size_t count) override {
        if (offset >= length)
            return 0;
        const std::size_t n =
            static_cast<std::size_t>(std::min<std::uint64_t>(count, length - offset));
        if (start > kLargestPosition - offset || outer.Seek(start + offset) != 0)
            return -1;
        const std::size_t got = outer.Read(out, n);
        // A read of the outer stream that failed (the host, or damage in its own
        // unpacking) fails this one; its end ends this one.
        if (got == 0 && outer.Bad())
            return -1;
        return static_cast<long long>(got);
    }
    std::uint64_t Size() const override { return length; }

  private:
    ArcStream& outer;
    std::uint64_t start;
    std::uint64_t length;
};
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
    window = 0;
    fileSize = 0;
    absent = false;
    handle = Host().OpenArchive(path, fileSize, absent);
    if (handle < 0) {
        handle = -1;
        fail = true;
        return -1;
    }
    absent = false; // only a failed open can find nothing there
    diskSize = fileSize;
    ownsHandle = true;
    mapped = false;
    extents.clear();
    return 0;
}

int ArcStream::OpenInside(const ArcSource& source) {
    Close();
    eof = fail = bad = absent = false;
    position = bufferStart = fileSize = 0;
    bufferLength = window = 0;
    extents.clear();
    ArcStream& image = *source.image;
    diskSize = image.diskSize;
    if (source.packing != Packing::kStored || image.ForwardOnly())
        return OpenThroughOuter(source);
    // Each extent is placed in the image's own file: through the image's extents when
    // the image lies inside another in turn (a member of a partition), split where they
    // split; what lies past the image's end ends the file there.
    for (std::size_t i = 0; i < source.extentCount; ++i) {
        const ArcExtent& piece = source.extents[i];
        if (piece.fileOffset != fileSize)
            break; // the extents must run on without a gap
        std::uint64_t at = piece.imageOffset;
        std::uint64_t left = piece.length;
        while (left > 0) {
            std::uint64_t fileAt = at;
            std::uint64_t run = left;
            if (image.mapped) {
                auto next = std::upper_bound(
                    image.extents.begin(), image.extents.end(), at,
                    [](std::uint64_t offset, const ArcExtent& e) { return offset < e.fileOffset; });
                if (next == image.extents.begin())
                    break;
                const ArcExtent& outer = *(next - 1);
                if (at - outer.fileOffset >= outer.length)
                    break;
                fileAt = outer.imageOffset + (at - outer.fileOffset);
                run = std::min(left, outer.length - (at - outer.fileOffset));
            } else {
                if (at >= image.fileSize)
                    break;
                run = std::min(left, image.fileSize - at);
            }
            if (!extents.empty() && extents.back().imageOffset + extents.back().length == fileAt)
                extents.back().length += run; // one read serves both
            else
                extents.push_back({fileSize, fileAt, run});
            fileSize += run;
            at += run;
            left -= run;
        }
        if (left > 0)
            break;
    }
    if (!image.IsOpen() || fileSize == 0) {
        fail = absent = true;
        return -1;
    }
    handle = image.handle;
    ownsHandle = false;
    mapped = true;
    return 0;
}

int ArcStream::OpenThroughOuter(const ArcSource& source) {
    ArcStream& outer = *source.image;
    std::unique_ptr<StreamDecoder> decoder;
    if (source.packing != Packing::kStored)
        decoder = MakeDecoder(source.packing);
    // A member is one run of its archive; one packed by a method no decoder here reads is
    // not opened.
    if (!outer.IsOpen() || source.extentCount != 1 || source.extents[0].length == 0 ||
        (source.packing != Packing::kStored && !decoder)) {
        fail = absent = true;
        return -1;
    }
    const ArcExtent& run = source.extents[0];
    outerRun = std::make_unique<StreamRun>(outer, run.imageOffset, run.length);
    outerPart = outerRun.get();
    if (decoder) {
        unpackedRun =
            std::make_unique<UnpackedSource>(*outerRun, run.length, diskSize, std::move(decoder));
        outerPart = unpackedRun.get();
    }
    fileSize = outerPart->Size();
    forwardOnly = true;
    return 0;
}

void ArcStream::Close() {
    if (handle >= 0 && ownsHandle)
        Host().CloseArchive(handle);
    handle = -1;
    ownsHandle = false;
    outerPart = nullptr;
    unpackedRun.reset();
    outerRun.reset();
    forwardOnly = false;
}

long long ArcStream::ReadFile(std::uint64_t offset, void* out, std::size_t count) const {
    if (outerPart)
        return outerPart->ReadAt(offset, out, count);
    if (!mapped)
        return Host().ReadArchive(handle, offset, out, count);
    auto* dest = static_cast<unsigned char*>(out);
    std::size_t done = 0;
    auto next =
        std::upper_bound(extents.begin(), extents.end(), offset,
                         [](std::uint64_t at, const ArcExtent& e) { return at < e.fileOffset; });
    if (next == extents.begin())
        return 0;
    // From the extent that holds `offset`, on through the ones after it.
    for (auto e = next - 1; e != extents.end() && done < count; ++e) {
        const std::uint64_t at = offset + done;
        if (at < e->fileOffset || at - e->fileOffset >= e->length)
            break;
        const std::uint64_t inside = at - e->fileOffset;
        const std::size_t n =
            static_cast<std::size_t>(std::min<std::uint64_t>(count - done, e->length - inside));
        const long long got = Host().ReadArchive(handle, e->imageOffset + inside, dest + done, n);
        if (got < 0)
            return -1;
        done += static_cast<std::size_t>(got);
        if (static_cast<std::size_t>(got) < n)
            break; // the image ends short of the extent
    }
    return static_cast<long long>(done);
}

bool ArcStream::Fill(std::uint64_t offset, std::size_t need) {
    const std::size_t room = kArcBufferSize;
    need = std::min(std::max<std::size_t>(need, 1), room);
    const std::uint64_t lastEnd = bufferStart + bufferLength;
    // The first fill reads a whole buffer: a small archive in one read, and the bytes
    // the host was told a scan reads first.  A fill that follows on from the last grows;
    // a seek further off than half the last window starts again from a page.
    std::size_t size = room;
    if (window != 0) {
        const bool onFrom =
            offset >= bufferStart && (offset <= lastEnd || offset - lastEnd <= window / 2);
        size = onFrom ? std::min(room, window * 2) : std::min(room, kPage);
    }
    // From the page the offset lies in, when the bytes needed still fit from there.
    // Not from before the last fill's end when that lies between: those bytes were read.
    std::uint64_t start = offset - offset % kPage;
    if (start < lastEnd && lastEnd <= offset)
        start = lastEnd;
    if (offset - start + need > room)
        start = offset;
    std::size_t length =
        std::max<std::size_t>(size, static_cast<std::size_t>(offset - start) + need);
    // Up to a page's end, so that the fill after it starts on one.
    if (length % kPage != 0 && room >= kPage)
        length = std::min(room, length + (kPage - length % kPage));
    window = length;
    bufferStart = start;
    bufferLength = 0;
    if (!IsOpen())
        return false;
    if (!buffer)
        buffer.reset(new unsigned char[kArcBufferSize]);
    // A read that comes short of `offset` (the window began before it) is followed by
    // another: a source that fails past what it gave says so then, instead of the scan
    // taking the short window for the end.
    while (bufferLength < length && bufferStart + bufferLength <= offset) {
        const std::uint64_t at = start + bufferLength;
        const std::size_t want = length - bufferLength;
        long long n = source ? source->ReadAt(at, buffer.get() + bufferLength, want)
                             : ReadFile(at, buffer.get() + bufferLength, want);
        if (n < 0) {
            bad = true;
            return false;
        }
        if (n == 0)
            break;
        bufferLength += static_cast<std::size_t>(n);
    }
    return bufferStart + bufferLength > offset;
}

std::size_t ArcStream::Read(void* out, std::size_t count) {
    auto* dest = static_cast<unsigned char*>(out);
    std::size_t done = 0;
    while (done < count) {
        if (position < bufferStart || position >= bufferStart + bufferLength) {
            if (!Fill(position, count - done))
                break;
        }
        std::size_t offset = static_cast<std::size_t>(position - bufferStart);
        std::size_t n = bufferLength - offset;
        if (n > count - done)
            n = count - done;
        std::memcpy(dest + done, buffer.get() + offset, n);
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
    if (count > kArcBufferSize)
        count = kArcBufferSize;
    std::uint64_t bufferEnd = bufferStart + bufferLength;
    // Refill only when bytes are missing that the file still holds; the refill holds the
    // position on, so the reads that follow the peek are served from it too.
    bool inside = position >= bufferStart && position <= bufferEnd;
    if (!inside || (bufferEnd - position < count && bufferEnd < Size()))
        Fill(position, count);
    if (position < bufferStart || position >= bufferStart + bufferLength)
        return 0;
    std::size_t offset = static_cast<std::size_t>(position - bufferStart);
    std::size_t n = bufferLength - offset;
    if (n > count)
        n = count;
    std::memcpy(out, buffer.get() + offset, n);
    return n;
}

std::size_t ArcStream::ReadAt(std::uint64_t offset, void* out, std::size_t count) {
    if (!IsOpen() || forwardOnly)
        return 0; // a stream read front to back holds no records away from the scan
    auto* dest = static_cast<unsigned char*>(out);
    std::size_t done = 0;
    while (done < count) {
        long long n = ReadFile(offset + done, dest + done, count - done);
        if (n <= 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    return done;
}

void ArcStream::ReadThrough(ByteSource* from) {
    source = from;
    eof = fail = bad = false;
    position = 0;
    bufferStart = 0;
    bufferLength = 0;
    window = 0; // the first fill from the source reads a whole buffer
}

void ArcStream::ResumeAt(std::uint64_t target) {
    eof = fail = false;
    position = target;
}

// The target is not compared with the file size: a seek past the end succeeds, and the next Read
// comes up short. Failure and hard error last until the next Open.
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
