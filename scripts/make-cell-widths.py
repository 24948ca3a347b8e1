#!/usr/bin/env python3
"""Writes output/CellWidths.h: the code points that take no terminal cell or two.

Run once from the top of the repository, with the Python whose Unicode tables are
wanted; the header it writes is committed.  The rule, as wcwidth has it:
  0 cells: nonspacing and enclosing marks (Mn, Me), format characters (Cf) but the
           soft hyphen, the Hangul medial vowels and final consonants (U+1160-U+11FF,
           U+D7B0-U+D7FF), which join the syllable before them;
  2 cells: East Asian Wide and Fullwidth (W, F), the unassigned code points of the
           blocks that the East Asian Width data gives W by default (CJK ideographs),
           and unassigned code points between two wide ones;
  1 cell:  everything else.
"""
import sys
import unicodedata

OUT = "output/CellWidths.h"
WIDE_BY_DEFAULT = [(0x3400, 0x4DBF), (0x4E00, 0x9FFF), (0xF900, 0xFAFF),
                   (0x20000, 0x2FFFD), (0x30000, 0x3FFFD)]


def width(cp):
    c = chr(cp)
    category = unicodedata.category(c)
    if cp == 0x00AD:
        return 1
    if category in ("Mn", "Me", "Cf") or 0x1160 <= cp <= 0x11FF or 0xD7B0 <= cp <= 0xD7FF:
        return 0
    if 0xD800 <= cp <= 0xDFFF:
        return 1  # surrogates never come from valid UTF-8
    if category == "Cn":
        # Python's table gives unassigned code points no East Asian width of their own.
        return 2 if any(a <= cp <= b for a, b in WIDE_BY_DEFAULT) else 1
    return 2 if unicodedata.east_asian_width(c) in ("W", "F") else 1


def ranges(wanted, bridge_unassigned):
    """The runs of code points of width `wanted`; with `bridge_unassigned`, two runs with
    only unassigned code points between them make one (the table stays short)."""
    out = []
    for cp in range(0x110000):
        if width(cp) != wanted:
            continue
        if out and (out[-1][1] == cp - 1 or bridge_unassigned and all(
                unicodedata.category(chr(g)) == "Cn" for g in range(out[-1][1] + 1, cp))):
            out[-1][1] = cp
        else:
            out.append([cp, cp])
    return out


def table(name, rows):
    lines = ["inline constexpr CellRange %s[] = {" % name]
    cells = ["{0x%X, 0x%X}," % (a, b) for a, b in rows]
    line = "   "
    for cell in cells:
        if len(line) + 1 + len(cell) > 100:
            lines.append(line)
            line = "   "
        line += " " + cell
    lines.append(line)
    lines.append("};")
    return "\n".join(lines)


def main():
    zero = ranges(0, False)
    wide = ranges(2, True)
    text = "\n".join([
        "// The code points that take no terminal cell, and those that take two, as ranges in",
        "// ascending order; every other code point takes one.  Written by",
        "// scripts/make-cell-widths.py from the Unicode %s tables; change the script, not this."
        % unicodedata.unidata_version,
        "#pragma once",
        "",
        "#include <cstdint>",
        "",
        "namespace tavorn {",
        "",
        "// The code points first to last, both included.",
        "struct CellRange {",
        "    std::uint32_t first;",
        "    std::uint32_t last;",
        "};",
        "",
        "// The tables are laid out six ranges a line, as written here.",
        "// clang-format off",
        "// Marks, format characters and joining Hangul vowels and consonants: no cell.",
        table("kZeroCells", zero),
        "",
        "// East Asian wide and fullwidth characters: two cells.",
        table("kTwoCells", wide),
        "// clang-format on",
        "",
        "} // namespace tavorn",
        "",
    ])
    with open(OUT, "w") as f:
        f.write(text)
    print("%s: %d ranges of no cell, %d of two (Unicode %s)"
          % (OUT, len(zero), len(wide), unicodedata.unidata_version), file=sys.stderr)


main()
