// Formatting and writing of listing lines.
#include "output/ListingLine.h"

#include "output/Console.h"
#include "output/DisplayWidth.h"
#include "output/MorePrompt.h"
#include "state/SearchState.h"

namespace tavorn {

namespace {

constexpr const char* kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Writes `magnitude` (negative when `negative`) in decimal at `out`, right-justified in
// `width` columns, as printf's "%*d" (`fill` ' ') or "%0*d" (`fill` '0', after the sign)
// would; the number of characters written, at most 21 plus the width.
std::size_t PutDecimal(char* out, unsigned long long magnitude, bool negative, std::size_t width,
                       char fill) {
    char digits[20];
    std::size_t count = 0;
    do {
        digits[count++] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    std::size_t length = count + (negative ? 1 : 0);
    std::size_t pad = length < width ? width - length : 0;
    char* p = out;
    if (fill == ' ')
        for (std::size_t i = 0; i < pad; ++i)
            *p++ = ' ';
    if (negative)
        *p++ = '-';
    if (fill == '0')
        for (std::size_t i = 0; i < pad; ++i)
            *p++ = '0';
    while (count > 0)
        *p++ = digits[--count];
    return static_cast<std::size_t>(p - out);
}

// PutDecimal for a signed value.
std::size_t PutInt(char* out, int value, std::size_t width, char fill) {
    // The columns' usual case: two places for 0 to 99.
    if (width == 2 && value >= 0 && value <= 99) {
        out[0] = value < 10 ? fill : static_cast<char>('0' + value / 10);
        out[1] = static_cast<char>('0' + value % 10);
        return 2;
    }
    unsigned long long magnitude = value < 0 ? 0ull - static_cast<unsigned long long>(value)
                                             : static_cast<unsigned long long>(value);
    return PutDecimal(out, magnitude, value < 0, width, fill);
}

} // namespace

void AppendPadded(std::string& line, const std::string& text, std::size_t width) {
    line += text;
    // Counted in terminal cells, so that a column after a name with letters beyond
    // ASCII lines up with the others; an ASCII name is as many cells as bytes.
    std::size_t cells = DisplayWidth(text);
    if (cells < width)
        line.append(width - cells, ' ');
}

// The columns are formatted by hand: two snprintf calls per line were most of the time
// of a long listing.
void AppendSize(std::string& line, std::uint64_t size) {
    char column[32] = {' ', ' '};
    std::size_t n = 2 + PutDecimal(column + 2, size, false, 8, ' ');
    line.append(column, n);
}

void AppendDateTime(std::string& line, int year, int month, int day, int hour, int minute) {
    const char* monthName = month >= 1 && month <= 12 ? kMonths[month - 1] : "???";
    char hourText = hour < 12 ? 'a' : 'p';
    int shownHour = hour <= 12 ? hour : hour - 12;
    // "  Mon-dd-yy  hh:mmx"
    char columns[96];
    columns[0] = columns[1] = ' ';
    columns[2] = monthName[0];
    columns[3] = monthName[1];
    columns[4] = monthName[2];
    columns[5] = '-';
    std::size_t n = 6;
    n += PutInt(columns + n, day, 2, '0');
    columns[n++] = '-';
    n += PutInt(columns + n, year, 2, '0');
    columns[n++] = ' ';
    columns[n++] = ' ';
    n += PutInt(columns + n, shownHour, 2, ' ');
    columns[n++] = ':';
    n += PutInt(columns + n, minute, 2, '0');
    columns[n++] = hourText;
    line.append(columns, n);
}

void EmitListedLine(const std::string& line) {
    WriteOut(line);
    if (!noQuery)
        AskMore();
    // Under -0 a zero byte ends the line, which no name holds: xargs -0 reads them.
    WriteOut(nulEnded ? "\0" : "\n", 1);
}

} // namespace tavorn
