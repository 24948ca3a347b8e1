// The character sets a stored name can be in, and the text of a name in code page 437.
#pragma once

#include <cstdint>
#include <string>

namespace tavorn {

// The encoding of a name's bytes.
enum class NameEncoding : std::uint8_t {
    kUtf8,  // UTF-8, or bytes shown as they are (every name from the host)
    kCp437, // IBM code page 437: a DOS-era archive name that is not valid UTF-8
};

// The encoding of a name from a header that does not say: UTF-8 when every byte above
// 7Fh is part of a valid UTF-8 sequence (a pure ASCII name included), else code page 437.
NameEncoding LegacyNameEncoding(const std::string& name);
// `name` (code page 437) in UTF-8: the bytes 80h-FFh become their letters, box-drawing
// and other characters; the bytes below 80h stay as they are.
std::string Cp437ToUtf8(const std::string& name);

} // namespace tavorn
