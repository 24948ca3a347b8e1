// The member lines of a listing read back into their columns, for the archive tests of
// both formats.
#pragma once

#include "names/FileNameRules.h"

#include <cstdint>
#include <cstdio>
#include <regex>
#include <string>
#include <vector>

namespace tavorn::test {

// The columns of one member line of a default listing.
struct MemberLine {
    char mark = 0;
    std::string name;
    std::uint64_t size = 0;
    std::string when; // "Mon-dd-yy  hh:mmx" as shown
    bool operator==(const MemberLine& other) const {
        return mark == other.mark && name == other.name && size == other.size && when == other.when;
    }
};

// The member lines of a default listing, in order; lines of disk entries, headings,
// banner and summary are passed over.
inline std::vector<MemberLine> MemberLines(const std::string& out) {
    // "  M name...  size  Mon-dd-yy  hh:mmx", read from the right: a name may be longer
    // than its column and may hold blanks and even line feeds of its own.
    static const std::regex line("(?:^|\n)  (.) ([\\s\\S]*?) *  +([0-9]+)  "
                                 "(...-[0-9]{2}-[0-9]{2,3}  [ 0-9][0-9]:[0-9]{2}[ap])"
                                 "(?=\n)");
    std::vector<MemberLine> lines;
    for (std::sregex_iterator it(out.begin(), out.end(), line), end; it != end; ++it) {
        const std::smatch& m = *it;
        MemberLine member;
        member.mark = m[1].str()[0];
        member.name = m[2].str();
        member.size = std::stoull(m[3].str());
        member.when = m[4].str();
        lines.push_back(member);
    }
    return lines;
}

// One member line as text, for messages.
inline std::string Show(const MemberLine& m) {
    return std::string(1, m.mark) + " '" + m.name + "' " + std::to_string(m.size) + " " + m.when;
}

// Every member line as Show gives it, in order.
inline std::vector<std::string> ShowEach(const std::vector<MemberLine>& lines) {
    std::vector<std::string> shown;
    for (const MemberLine& m : lines)
        shown.push_back(Show(m));
    return shown;
}

// The date and time columns as a listing shows them.
inline std::string ShownWhen(int year, int month, int day, int hour, int minute) {
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const char* name = month >= 1 && month <= 12 ? months[month - 1] : "???";
    int shown = hour <= 12 ? hour : hour - 12;
    char text[64];
    std::snprintf(text, sizeof text, "%s-%02d-%02d  %2d:%02d%c", name, day, year, shown, minute,
                  hour < 12 ? 'a' : 'p');
    return text;
}

// One entry as an archive's own lister gives it: its whole path, size, whether it is a
// directory, and its time as tavorn shows it (empty, or the zero columns, when the lister
// gives none).
struct ListedMember {
    std::string path;
    std::uint64_t size = 0;
    bool directory = false;
    std::string when;
};

// The member line tavorn must print for `entry`: the last component cut to 8.3 (a
// directory's is empty), '+' when a directory stands in front of it.
inline MemberLine ExpectedLine(const ListedMember& entry) {
    std::string path = entry.path;
    if (entry.directory)
        path += '/';
    std::string drive, dir, name, ext;
    SplitPath(path, drive, dir, name, ext, true);
    MemberLine line;
    line.mark = dir.empty() ? '*' : '+';
    line.name = name + ext;
    line.size = entry.size;
    line.when = entry.when;
    return line;
}

} // namespace tavorn::test
