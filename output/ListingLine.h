// The columns of a listing line, shared by disk entries and archive members.
#pragma once

#include <cstdint>
#include <string>

namespace tavorn {

// Width of the name column of a disk entry, and of the leading columns of a member.
inline constexpr std::size_t kNameColumn = 41;

// Appends `text` and pads it with blanks to `width` terminal cells (DisplayWidth); a
// wider text stays whole.
void AppendPadded(std::string& line, const std::string& text, std::size_t width);
// Appends the size column, "  %8llu": right-justified in 8 columns, wider when needed.
void AppendSize(std::string& line, std::uint64_t size);
// Appends the date and time columns, "  Mon-dd-yy  " and "hh:mmx" on a 12-hour clock.
// `year` counts from 1900; a month outside 1 to 12 shows as "???".
void AppendDateTime(std::string& line, int year, int month, int day, int hour, int minute);
// Writes a listed line: the text, the prompt unless noQuery is set, the line feed.
void EmitListedLine(const std::string& line);

} // namespace tavorn
