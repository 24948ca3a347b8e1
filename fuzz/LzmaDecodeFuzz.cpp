// libFuzzer target: one input is one LZMA or LZMA2 stream with its properties and size
// (tests/support/LzmaFuzzInput.h), unpacked by the 7z scanner's decoder.  Built with
// liblzma, every stream both unpack in full must unpack to the same bytes.
#include "support/LzmaFuzzInput.h"

#include <cstdlib>

#ifdef TAVORN_FUZZ_LIBLZMA
#include "support/LiblzmaReference.h"
#endif

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    tavorn::fuzz::LzmaFuzzInput input;
    if (!tavorn::fuzz::SplitLzmaInput(data, size, input))
        return 0;
    std::vector<unsigned char> out;
    const int result = tavorn::fuzz::DecodeLzmaInput(input, out);
    if (result == 0 && out.size() != input.unpackSize)
        std::abort(); // a success is the whole size
#ifdef TAVORN_FUZZ_LIBLZMA
    std::vector<unsigned char> reference;
    if (result == 0 &&
        tavorn::test::ReferenceDecode(input.properties, input.propertiesSize, input.lzma2,
                                      input.packed, input.packedSize, out.size(), reference) &&
        reference != out)
        std::abort(); // the two decoders disagree
#endif
    return 0;
}
