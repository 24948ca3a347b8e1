// The binary reader under the archive scanners.
//
// It keeps its own position and three states that behave as the scanners expect:
// end of file (a read ran out of bytes; a seek clears it), failure (a short read, or a
// seek that cannot be made) and a hard error (the host refused a read).  Reads are
// served from one 64 KiB buffer; a seek inside the buffered bytes costs nothing and a
// seek over a large member reads none of the bytes skipped.  The fuzz build makes the
// buffer small (TAVORN_ARC_BUFFER_SIZE) so that small inputs cross its edge.  A stream
// opened inside another (OpenInside) reads a file that lies in an image through the
// image's handle, by the file's extents.  The buffer is filled from the file, or from
// another source of bytes set by ReadThrough.
#pragma once

#include "archive/ArcSource.h"
#include "archive/ByteSource.h"

#include <cstddef>
#include <cstdint>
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
    // moving the position; the count read.  For records read once, away from the scan.
    std::size_t ReadAt(std::uint64_t offset, void* buffer, std::size_t count);
    // The position: the next byte to be read.
    std::uint64_t Tell() const { return position; }
    // Moves to `target`, clearing end of file; -1 and failure when it cannot be reached.
    int Seek(std::uint64_t target);
    // The size of the file as it was when opened (of the source's bytes, when one is set).
    std::uint64_t Size() const { return source ? source->Size() : fileSize; }
    // The size of the archive file itself, whatever the source.
    std::uint64_t FileSize() const { return fileSize; }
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
    bool IsOpen() const { return handle >= 0; }

  private:
    // Makes the buffer hold bytes from `offset` on; false at the end or on an error.
    bool Fill(std::uint64_t offset);
    // Reads up to `count` bytes of the file at `offset` into `out`, through the extents
    // when the file lies inside another; the count read (0 at the end), -1 when the host
    // refused a read.
    long long ReadFile(std::uint64_t offset, void* out, std::size_t count) const;

    bool ownsHandle = false;        // the handle was opened here, and is closed here
    bool mapped = false;            // the file lies inside another, by `extents`
    std::vector<ArcExtent> extents; // where its bytes lie in the file of the handle

    int handle = -1;
    ByteSource* source = nullptr; // where the buffer is filled from, when not the file
    std::uint64_t position = 0;
    std::uint64_t fileSize = 0;
    std::vector<unsigned char> buffer; // bytes [bufferStart, bufferStart + bufferLength)
    std::uint64_t bufferStart = 0;
    std::size_t bufferLength = 0;
    bool eof = false;
    bool fail = false;
    bool bad = false;
    bool absent = false;
};

} // namespace tavorn
