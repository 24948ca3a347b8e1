// liblzma as the reference for the LZMA and LZMA2 decoders of the 7z scanner (Linux
// builds of the tests and the fuzz targets only): its raw encoder makes streams, its raw
// decoder unpacks the same streams ours does.
#pragma once

#include <lzma.h>

#include <cstdint>
#include <string>
#include <vector>

namespace tavorn::test {

// The LZMA options of a stream: lc, lp, pb and the dictionary size.
struct LzmaShape {
    unsigned lc = 3, lp = 0, pb = 2;
    std::uint32_t dictionary = 1 << 20;
    std::uint32_t preset = 6;
};

// Packs `data` raw with LZMA1 (`lzma2` false; liblzma ends it with an end marker) or
// LZMA2; fills the 7z coder properties (5 bytes or 1) into `properties`.  False when
// liblzma refuses.
inline bool ReferenceEncode(const std::string& data, bool lzma2, const LzmaShape& shape,
                            std::string& packed, std::string& properties) {
    lzma_options_lzma options;
    if (lzma_lzma_preset(&options, shape.preset))
        return false;
    options.lc = shape.lc;
    options.lp = shape.lp;
    options.pb = shape.pb;
    options.dict_size = shape.dictionary;
    lzma_filter filters[2] = {{lzma2 ? LZMA_FILTER_LZMA2 : LZMA_FILTER_LZMA1, &options},
                              {LZMA_VLI_UNKNOWN, nullptr}};
    lzma_stream stream = LZMA_STREAM_INIT;
    if (lzma_raw_encoder(&stream, filters) != LZMA_OK)
        return false;
    packed.assign(data.size() + data.size() / 2 + 1024, '\0');
    stream.next_in = reinterpret_cast<const std::uint8_t*>(data.data());
    stream.avail_in = data.size();
    stream.next_out = reinterpret_cast<std::uint8_t*>(packed.data());
    stream.avail_out = packed.size();
    const lzma_ret ret = lzma_code(&stream, LZMA_FINISH);
    packed.resize(packed.size() - stream.avail_out);
    lzma_end(&stream);
    if (ret != LZMA_STREAM_END)
        return false;
    std::uint32_t size = 0;
    std::uint8_t* props = nullptr;
    if (lzma_properties_size(&size, &filters[0]) != LZMA_OK ||
        lzma_properties_encode(&filters[0], (props = new std::uint8_t[size])) != LZMA_OK) {
        delete[] props;
        return false;
    }
    properties.assign(reinterpret_cast<const char*>(props), size);
    delete[] props;
    return true;
}

// Unpacks `packed` raw with the 7z coder properties (LZMA1: 5 bytes, LZMA2: 1) up to
// `unpackSize` bytes into `out`; false when liblzma finds the stream damaged or it ends
// first.
inline bool ReferenceDecode(const unsigned char* properties, std::size_t propertiesSize, bool lzma2,
                            const unsigned char* packed, std::size_t packedSize,
                            std::size_t unpackSize, std::vector<unsigned char>& out) {
    lzma_filter filter = {lzma2 ? LZMA_FILTER_LZMA2 : LZMA_FILTER_LZMA1, nullptr};
    if (lzma_properties_decode(&filter, nullptr, properties, propertiesSize) != LZMA_OK)
        return false;
    // liblzma takes the dictionary the properties claim; one as large as the output is
    // the same dictionary for this stream.
    auto* options = static_cast<lzma_options_lzma*>(filter.options);
    if (options->dict_size > unpackSize)
        options->dict_size = unpackSize < LZMA_DICT_SIZE_MIN
                                 ? LZMA_DICT_SIZE_MIN
                                 : static_cast<std::uint32_t>(unpackSize);
    lzma_filter filters[2] = {filter, {LZMA_VLI_UNKNOWN, nullptr}};
    lzma_stream stream = LZMA_STREAM_INIT;
    const lzma_ret made = lzma_raw_decoder(&stream, filters);
    free(filter.options);
    if (made != LZMA_OK)
        return false;
    out.assign(unpackSize, 0);
    stream.next_in = packed;
    stream.avail_in = packedSize;
    stream.next_out = out.data();
    stream.avail_out = out.size();
    lzma_ret ret = LZMA_OK;
    // Decoded until the output is full, the stream ends or liblzma gives up.
    while (stream.avail_out > 0 && ret == LZMA_OK) {
        const std::size_t before = stream.avail_in + stream.avail_out;
        ret = lzma_code(&stream, stream.avail_in == 0 ? LZMA_FINISH : LZMA_RUN);
        if (ret == LZMA_OK && stream.avail_in + stream.avail_out == before)
            break;
    }
    const bool whole = stream.avail_out == 0 && (ret == LZMA_OK || ret == LZMA_STREAM_END);
    lzma_end(&stream);
    return whole;
}

} // namespace tavorn::test
