// The zstd decoder, with libzstd: frame after frame (skippable frames passed over), each
// frame's checksum verified when it has one, windows up to 2^kZstdWindowLog bytes (a
// frame that needs a larger one is taken as damaged).
#include "archive/StreamDecoder.h"

#include <zstd.h>

namespace tavorn {

namespace {

// libzstd's streaming decompression.
class ZstdDecoder : public StreamDecoder {
  public:
    // Makes the context; `ready` false when libzstd could not.
    ZstdDecoder() : context(ZSTD_createDCtx()) {
        ready = context &&
                !ZSTD_isError(ZSTD_DCtx_setParameter(context, ZSTD_d_windowLogMax, kZstdWindowLog));
    }
    ~ZstdDecoder() override { ZSTD_freeDCtx(context); }
    ZstdDecoder(const ZstdDecoder&) = delete;
    ZstdDecoder& operator=(const ZstdDecoder&) = delete;

    DecodeStep Decode(const unsigned char* in, std::size_t inCount, bool inputEnds,
                      std::size_t& consumed, unsigned char* out, std::size_t outCount,
                      std::size_t& produced) override {
        consumed = produced = 0;
        if (!ready)
            return DecodeStep::kDamaged; // the library could not make its state
        ZSTD_inBuffer input{in, inCount, 0};
        ZSTD_outBuffer output{out, outCount, 0};
        std::size_t result = ZSTD_decompressStream(context, &output, &input);
        consumed = input.pos;
        produced = output.pos;
        if (ZSTD_isError(result))
            return DecodeStep::kDamaged;
        // 0: a frame is complete; the next, if any, starts in the input that is left.
        if (result == 0 && inputEnds && consumed == inCount)
            return DecodeStep::kEnded;
        return DecodeStep::kGoing;
    }

    // Frames follow one another in the one context; nothing follows the input's end.
    int Restart() override { return -1; }

  private:
    bool ready = false; // the context was made
    ZSTD_DCtx* context;
};

} // namespace

std::unique_ptr<StreamDecoder> MakeZstdDecoder() {
    return std::make_unique<ZstdDecoder>();
}

} // namespace tavorn
