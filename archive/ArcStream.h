// The binary reader under the archive scanners.
//
// It keeps its own position and three states that behave as the scanners expect:
// end of file (a read ran out of bytes; a seek clears it), failure (a short read, or a
// seek that cannot be made) and a hard error (the host refused a read).  Reads are
// served from one 64 KiB buffer; a seek inside the buffered bytes costs nothing and a
// seek over a large member reads none of the bytes skipped.  The buffer is filled in
// windows: the first after the open a whole buffer; one that follows on from the last
// (starting at most half the last one's size past its end) twice the last, up to the
// buffer; any other, after a seek, only the page or two that hold the bytes asked for,
// so that a scan over members larger than the buffer reads little more than their
// headers while one over small members reads through in whole buffers.  The fuzz build
// makes the buffer small (TAVORN_ARC_BUFFER_SIZE) so that small inputs cross its edge.
// A stream opened inside another (OpenInside) reads a file that lies in an image through
// the image's handle, by the file's extents (an archive behind a self-extractor's stub
// likewise, through the executable's); a member of an archive that is compressed, or
// that lies in a stream read front to back, is read through the outer stream (and
// unpacked as it is read), and is a stream read front to back itself (ForwardOnly).  The
// buffer is filled from the file, or from another source of bytes set by ReadThrough.
#pragma once

#include "archive/ArcSource.h"
#include "archive/ByteSource.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#ifndef TAVORN_ARC_BUFFER_SIZE
#define TAVORN_ARC_BUFFER_SIZE 65536
#endif

namespace tavorn {

// The bytes an archive reader holds at once.
inline constexpr std::size_t kArcBufferSize = TAVORN_ARC_BUFFER_SIZE;

// A read-only archive file with its position and states.
class ArcStream {
  public:
    ArcStream();
    ~ArcStream();
    ArcStream(const ArcStream&) = delete;
    ArcStream& operator=(const ArcStream&) = delete;

    // Opens `path` for reading, never creating it; 0, or -1 with the failure state set
    // (and Absent true when the host found nothing to read there).
    int Open(const std::string& path);
    // Opens the file that `source` places inside an open stream (itself a file or one
    // inside another): reads go through that stream's handle, which stays its own; 0, or
    // -1 with Absent set when the file has no bytes.
    int OpenInside(const ArcSource& source);
    // Closes the file (a handle of its own only); safe to call twice.
    void Close();
    // Reads up to `count` bytes at the position; the count read.  Fewer than asked sets
    // end of file and failure.
    std::size_t Read(void* buffer, std::size_t count);
    // One byte, or -1 at the end of the file (end of file and failure set).
    int Get();
    // Copies up to `count` bytes (at most a buffer's worth) from the position on, through
    // the buffer, without moving the position or setting end of file; the count copied
    // (fewer at the end of the file).  A refused read sets the hard error.
    std::size_t Peek(void* buffer, std::size_t count);
    // Reads `count` bytes at `offset` straight from the file, past the buffer and without
    // moving the position; the count read.  For records read once, away from the scan:
    // none in a stream read front to back.
    std::size_t ReadAt(std::uint64_t offset, void* buffer, std::size_t count);
    // The file's own bytes as a source (through its extents, or the outer stream), under
    // any source set by ReadThrough: what a decoder of the whole file reads.
    ByteSource& FileBytes() { return fileBytes; }
    // The position: the next byte to be read.
    std::uint64_t Tell() const { return position; }
    // Moves to `target`, clearing end of file; -1 and failure when it cannot be reached.
    int Seek(std::uint64_t target);
    // The size of the file as it was when opened (of the source's bytes, when one is set;
    // a bound above it while a stream read front to back has not ended).
    std::uint64_t Size() const {
        return source ? source->Size() : outerPart ? outerPart->Size() : fileSize;
    }
    // The size of the archive file itself, whatever the source (a bound above it in a
    // stream read front to back).
    std::uint64_t FileSize() const { return outerPart ? outerPart->Size() : fileSize; }
    // The size of the file on disk that holds this one (itself, or the outermost image or
    // archive): the bound of what any stream inside it may unpack to.
    std::uint64_t DiskSize() const { return diskSize; }
    // True for a stream that can only be read forward: a compressed member of an archive,
    // or one inside such a stream (its ReadAt reads nothing), or one read through a
    // source (ReadThrough: a compressed file unpacked), whose offsets are not its file's.
    bool ForwardOnly() const { return forwardOnly || source; }
    // Moves to `target` and clears end of file and failure (not the hard error): the
    // stream of an archive taken up again after a member read through it.
    void ResumeAt(std::uint64_t target);
    // Makes Read, Get, Peek and Size take their bytes from `from` (null: the file again),
    // from its offset 0 on; ReadAt still reads the file, for the source's own use.
    void ReadThrough(ByteSource* from);

    bool Eof() const { return eof; }
    bool Fail() const { return fail; }
    bool Bad() const { return bad; }
    // True after an Open that failed because the file has gone, is no longer a regular
    // file or is empty: there is nothing to scan, and nothing to report.
    bool Absent() const { return absent; }
    // True while a file is open.
    bool IsOpen() const { return handle >= 0 || outerPart; }

  private:
    // Makes the buffer hold bytes from `offset` on, at least `need` of them (at most a
    // buffer's worth) where the file has them, in a window sized as the head comment
    // says; false when none is there (the end, or an error).
    bool Fill(std::uint64_t offset, std::size_t need);
    // Reads up to `count` bytes of the file at `offset` into `out`, through the extents
    // when the file lies inside another; the count read (0 at the end), -1 when the host
    // refused a read.
    long long ReadFile(std::uint64_t offset, void* out, std::size_t count) const;
    // Opens the one run of `source` as a stream read through its outer stream.
    int OpenThroughOuter(const ArcSource& source);

    // The file's bytes as a source, for FileBytes.
    class FileReader : public ByteSource {
      public:
        explicit FileReader(ArcStream& stream) : stream(stream) {}
        long long ReadAt(std::uint64_t offset, void* buffer, std::size_t count) override {
            return stream.ReadFile(offset, buffer, count);
        }
        std::uint64_t Size() const override { return stream.FileSize(); }

      private:
        ArcStream& stream;
    };
    FileReader fileBytes{*this};

    bool ownsHandle = false;        // the handle was opened here, and is closed here
    bool mapped = false;            // the file lies inside another, by `extents`
    std::vector<ArcExtent> extents; // where its bytes lie in the file of the handle
    // A member read through its outer stream: that stream's run of its bytes, and when
    // they are compressed, their decoder's output; `outerPart` the bytes of the file.
    std::unique_ptr<ByteSource> outerRun;
    std::unique_ptr<ByteSource> unpackedRun;
    ByteSource* outerPart = nullptr;
    bool forwardOnly = false;
    std::uint64_t diskSize = 0;

    int handle = -1;
    ByteSource* source = nullptr; // where the buffer is filled from, when not the file
    std::uint64_t position = 0;
    std::uint64_t fileSize = 0;
    // Bytes [bufferStart, bufferStart + bufferLength) of kArcBufferSize, taken at the first
    // fill (a look by ReadAt alone takes none) and never cleared: only what a read filled
    // is used.
    std::unique_ptr<unsigned char[]> buffer;
    std::uint64_t bufferStart = 0;
    std::size_t bufferLength = 0;
    std::size_t window = 0; // the bytes the last fill asked for; 0 before the first
    bool eof = false;
    bool fail = false;
    bool bad = false;
    bool absent = false;
};

// True when the file `source` places is read front to back: compressed, or inside a
// stream that is read so.
inline bool ReadFrontToBack(const ArcSource& source) {
    return source.packing != Packing::kStored || source.image->ForwardOnly();
}

} // namespace tavorn
