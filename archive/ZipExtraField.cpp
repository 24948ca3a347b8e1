// Walking the blocks of a ZIP extra field.
#include "archive/ZipExtraField.h"

#include "archive/ByteOrder.h"

namespace tavorn {

int FindExtraBlock(const unsigned char* extra, std::size_t length, std::uint16_t id,
                   const unsigned char*& data, std::size_t& dataLength) {
    for (std::size_t e = 0; e + 4 <= length;) {
        std::size_t blockLength = Get16(extra + e + 2);
        if (e + 4 + blockLength > length)
            return -1;
        if (Get16(extra + e) == id) {
            data = extra + e + 4;
            dataLength = blockLength;
            return 0;
        }
        e += 4 + blockLength;
    }
    return -1;
}

} // namespace tavorn
