// The gzip decoder, with zlib: one member after another (gzip writes concatenated files
// as members), a member's CRC-32 and length checked at its end; and the raw deflate
// decoder of a ZIP member's data (method 8), one stream without a header or a check.
#include "archive/StreamDecoder.h"

#include <zlib.h>

namespace tavorn {

namespace {

// zlib's inflate of gzip members, or of one raw deflate stream, 32 KiB of window.
class GzipDecoder : public StreamDecoder {
  public:
    // Starts the inflate state (`raw`: a deflate stream without the gzip wrapping);
    // `ready` false when zlib could not.
    explicit GzipDecoder(bool raw) : raw(raw) {
        ready = inflateInit2(&stream, raw ? -MAX_WBITS : 16 + MAX_WBITS) == Z_OK;
    }
    ~GzipDecoder() override {
        if (ready)
            inflateEnd(&stream);
    }
    GzipDecoder(const GzipDecoder&) = delete;
    GzipDecoder& operator=(const GzipDecoder&) = delete;

    DecodeStep Decode(const unsigned char* in, std::size_t inCount, bool, std::size_t& consumed,
                      unsigned char* out, std::size_t outCount, std::size_t& produced) override {
        consumed = produced = 0;
        if (!ready)
            return DecodeStep::kDamaged; // the library could not make its state
        // zlib counts in 32 bits; the pieces the reader gives are far smaller.
        stream.next_in = const_cast<unsigned char*>(in);
        stream.avail_in = static_cast<uInt>(inCount);
        stream.next_out = out;
        stream.avail_out = static_cast<uInt>(outCount);
        int result = inflate(&stream, Z_NO_FLUSH);
        consumed = inCount - stream.avail_in;
        produced = outCount - stream.avail_out;
        if (result == Z_STREAM_END)
            return DecodeStep::kEnded;
        // Z_BUF_ERROR only says that no progress was possible this time.
        if (result == Z_OK || result == Z_BUF_ERROR)
            return DecodeStep::kGoing;
        return DecodeStep::kDamaged;
    }

    int Restart() override { return inflateReset(&stream) == Z_OK ? 0 : -1; }
    bool OneStream() const override { return raw; }

  private:
    bool raw = false;   // one raw deflate stream, not gzip members
    bool ready = false; // the state was made
    z_stream stream{};
};

} // namespace

std::unique_ptr<StreamDecoder> MakeGzipDecoder() {
    return std::make_unique<GzipDecoder>(false);
}

std::unique_ptr<StreamDecoder> MakeDeflateDecoder() {
    return std::make_unique<GzipDecoder>(true);
}

} // namespace tavorn
