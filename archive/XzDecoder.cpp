// The xz decoder, with liblzma: concatenated streams and their padding as xz reads them,
// each block's check verified, within kXzMemoryLimit (a file that needs more is taken as
// damaged).
#include "archive/StreamDecoder.h"

#include <lzma.h>

namespace tavorn {

namespace {

// liblzma's .xz stream decoder.
class XzDecoder : public StreamDecoder {
  public:
    // Starts the decoder; `ready` false when liblzma could not.
    XzDecoder() { ready = Start() == 0; }
    ~XzDecoder() override { lzma_end(&stream); }
    XzDecoder(const XzDecoder&) = delete;
    XzDecoder& operator=(const XzDecoder&) = delete;

    DecodeStep Decode(const unsigned char* in, std::size_t inCount, bool inputEnds,
                      std::size_t& consumed, unsigned char* out, std::size_t outCount,
                      std::size_t& produced) override {
        consumed = produced = 0;
        if (!ready)
            return DecodeStep::kDamaged; // the library could not make its state
        stream.next_in = in;
        stream.avail_in = inCount;
        stream.next_out = out;
        stream.avail_out = outCount;
        // With concatenated streams liblzma needs to be told where the input ends.
        lzma_ret result = lzma_code(&stream, inputEnds ? LZMA_FINISH : LZMA_RUN);
        consumed = inCount - stream.avail_in;
        produced = outCount - stream.avail_out;
        if (result == LZMA_STREAM_END)
            return DecodeStep::kEnded;
        if (result == LZMA_OK || (result == LZMA_BUF_ERROR && !inputEnds))
            return DecodeStep::kGoing;
        return DecodeStep::kDamaged;
    }

    // Every stream of the file is read by one decoder; nothing follows its end.
    int Restart() override { return -1; }

  private:
    bool ready = false; // the decoder was made
    int Start() {
        return lzma_stream_decoder(&stream, kXzMemoryLimit, LZMA_CONCATENATED) == LZMA_OK ? 0 : -1;
    }

    lzma_stream stream = LZMA_STREAM_INIT;
};

} // namespace

std::unique_ptr<StreamDecoder> MakeXzDecoder() {
    return std::make_unique<XzDecoder>();
}

} // namespace tavorn
