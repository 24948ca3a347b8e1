// The bzip2 decoder, with libbz2: one stream after another (pbzip2 and lbzip2 write
// several), each block's CRC checked.  Its memory is bounded by the format: at most
// 900 kB blocks, about 3.7 MB of state.
#include "archive/StreamDecoder.h"

#include <bzlib.h>

namespace tavorn {

namespace {

// libbz2's decompression, in its fast mode.
class Bzip2Decoder : public StreamDecoder {
  public:
    // Starts the state; `ready` false when libbz2 could not.
    Bzip2Decoder() { ready = BZ2_bzDecompressInit(&stream, 0, 0) == BZ_OK; }
    ~Bzip2Decoder() override {
        if (ready)
            BZ2_bzDecompressEnd(&stream);
    }
    Bzip2Decoder(const Bzip2Decoder&) = delete;
    Bzip2Decoder& operator=(const Bzip2Decoder&) = delete;

    DecodeStep Decode(const unsigned char* in, std::size_t inCount, bool, std::size_t& consumed,
                      unsigned char* out, std::size_t outCount, std::size_t& produced) override {
        consumed = produced = 0;
        if (!ready)
            return DecodeStep::kDamaged;
        stream.next_in = reinterpret_cast<char*>(const_cast<unsigned char*>(in));
        stream.avail_in = static_cast<unsigned>(inCount);
        stream.next_out = reinterpret_cast<char*>(out);
        stream.avail_out = static_cast<unsigned>(outCount);
        int result = BZ2_bzDecompress(&stream);
        consumed = inCount - stream.avail_in;
        produced = outCount - stream.avail_out;
        if (result == BZ_STREAM_END)
            return DecodeStep::kEnded;
        return result == BZ_OK ? DecodeStep::kGoing : DecodeStep::kDamaged;
    }

    int Restart() override {
        // libbz2 has no reset: the state is made again.
        if (ready)
            BZ2_bzDecompressEnd(&stream);
        stream = bz_stream{};
        ready = BZ2_bzDecompressInit(&stream, 0, 0) == BZ_OK;
        return ready ? 0 : -1;
    }

  private:
    bool ready = false; // the state was made
    bz_stream stream{};
};

} // namespace

std::unique_ptr<StreamDecoder> MakeBzip2Decoder() {
    return std::make_unique<Bzip2Decoder>();
}

} // namespace tavorn
