#!/usr/bin/env python3
"""Builds a deterministic synthetic tree for the tavorn benchmark.

The same --files, --dirs, --zips, --lhas and --seed always give the same tree: the same
names, sizes, time stamps and archive bytes.  Disk files carry extensions that no archive
member uses and archive members carry extensions that no disk file uses, so one pattern
set selects disk files only (the walk) and another one archive members only:

    walk     disk files named *.txt (any case), about one in nine
    ZIP      members *.c *.h *.asm, nothing else is stored in the ZIP archives
    LHA      members *.pas *.bas *.doc, nothing else is stored in the LHA archives

The LHA archives are level-2 headers with the -lh0- (stored) method, written here
directly; `lhasa l` lists them.  A file DIR.done beside the tree, holding the parameters, marks a
finished tree, so a second run with the same parameters does nothing.
"""

import argparse
import os
import random
import shutil
import struct
import sys
import time
import zipfile

DEPTH_LIMIT = 8
# Fixed time stamps, so that listings are the same on every run (local time matters
# only for the columns tavorn prints, which the benchmark does not use).
EPOCH = 1262304000  # 2010-01-01 00:00:00 UTC
SPAN = 13 * 365 * 86400

WORDS = [
    "alpha", "Beta", "GAMMA", "delta", "report", "Summary", "notes", "draft", "final",
    "backup", "Photo", "image", "data", "log", "config", "Settings", "readme", "LICENSE",
    "main", "util", "helper", "index", "archive", "invoice", "letter", "budget", "plan",
    "schedule", "Meeting", "minutes", "thesis", "chapter", "figure", "table", "results",
    "Project", "client", "server", "build", "release", "old", "new", "copy", "temp",
]
DIR_WORDS = [
    "src", "Lib", "docs", "Documents", "My Pictures", "node_modules", "build", "Release",
    "tmp", "cache", "include", "tests", "Projects", "archive", "2019", "2020", "backup",
    "Music", "Videos", "share", "assets", "vendor", "third_party", "Program Files", "etc",
]
# Disk file extensions with weights.  "txt" is what the walk looks for; nothing else
# starts with "txt", "zip" or "lzh", and the member extensions below never occur on disk.
DISK_EXTS = [
    ("txt", 11), ("TXT", 2), ("Txt", 1), ("json", 6), ("py", 6), ("md", 6), ("log", 6),
    ("dat", 6), ("jpeg", 6), ("png", 6), ("html", 6), ("cfg", 4), ("tar.gz", 3),
    ("", 6), ("bak", 3), ("xml", 4), ("csv", 4), ("js", 4),
]
ZIP_MEMBER_EXTS = ["c", "h", "asm"]
LHA_MEMBER_EXTS = ["pas", "bas", "doc"]


def weighted(rng, table):
    total = sum(w for _, w in table)
    pick = rng.randrange(total)
    for value, w in table:
        if pick < w:
            return value
        pick -= w
    return table[-1][0]


def file_base(rng, serial):
    """A file name without extension: short and clean, long, mixed case, with blanks,
    numbered series (many ~n tails), or with a second dot."""
    kind = rng.randrange(10)
    w1 = rng.choice(WORDS)
    w2 = rng.choice(WORDS)
    if kind < 3:
        return w1[:8]
    if kind < 5:
        return "%s%s%02d" % (w1.capitalize(), w2.capitalize(), serial % 100)
    if kind < 6:
        return "%s %s" % (w1, w2)
    if kind < 7:
        return "%s_%s_%d" % (w1, w2, serial)
    if kind < 8:
        return "%s.%s" % (w1, w2)
    if kind < 9:
        return "LongFileName%02d" % (serial % 60)
    return "%s%d" % (w1.upper()[:5], serial % 1000)


def dir_name(rng, serial):
    kind = rng.randrange(4)
    if kind == 0:
        return rng.choice(DIR_WORDS)
    if kind == 1:
        return "%s_%d" % (rng.choice(DIR_WORDS), serial)
    if kind == 2:
        return "%s %s %d" % (rng.choice(WORDS).capitalize(), rng.choice(DIR_WORDS), serial)
    return "D%05d" % serial


def make_dirs(rng, root, count):
    """`count` directories below `root`, at most DEPTH_LIMIT deep; returns their paths
    (root first) and depths."""
    paths = [root]
    depths = [0]
    names_in = {root: set()}
    open_parents = [0]  # indexes of directories that may get children
    for serial in range(count):
        # Favour recent directories a little, so that the tree gets deep as well as wide.
        if rng.random() < 0.5:
            parent = open_parents[rng.randrange(len(open_parents))]
        else:
            parent = open_parents[max(0, len(open_parents) - 1 - rng.randrange(50))]
        ppath = paths[parent]
        name = dir_name(rng, serial)
        while name.lower() in names_in[ppath]:
            name = "%s_%d" % (name, rng.randrange(1000))
        names_in[ppath].add(name.lower())
        path = os.path.join(ppath, name)
        os.mkdir(path)
        paths.append(path)
        depths.append(depths[parent] + 1)
        names_in[path] = set()
        if depths[-1] < DEPTH_LIMIT:
            open_parents.append(len(paths) - 1)
    return paths, names_in


def unique_name(rng, taken, name):
    """`name`, or `name` with a number in front of its extension when a name that differs
    only in case is taken (case-insensitive file systems then stay equal)."""
    while name.lower() in taken:
        stem, dot, ext = name.rpartition(".")
        if not dot:
            stem, ext = name, ""
        name = "%s-%d%s%s" % (stem, rng.randrange(10000), "." if dot else "", ext)
    taken.add(name.lower())
    return name


def member_name(rng, exts, serial):
    # Member names fit 8.3, so every member is one plain line in both listings.
    base = "%s%d" % (rng.choice(WORDS)[:5].upper(), serial % 1000)
    name = "%s.%s" % (base, rng.choice(exts))
    if rng.random() < 0.3:
        name = "%s/%s" % (rng.choice(["src", "lib", "doc", "old"]), name)
    return name


def write_zip(path, rng):
    count = rng.randint(10, 200)
    with zipfile.ZipFile(path, "w") as z:
        used = set()
        for i in range(count):
            name = member_name(rng, ZIP_MEMBER_EXTS, i)
            while name in used:
                name = member_name(rng, ZIP_MEMBER_EXTS, i + rng.randrange(100000))
            used.add(name)
            stamp = time.gmtime(EPOCH + rng.randrange(SPAN))
            info = zipfile.ZipInfo(name, date_time=stamp[:6])
            info.compress_type = zipfile.ZIP_DEFLATED if i % 4 == 0 else zipfile.ZIP_STORED
            z.writestr(info, b"member %d of %s\n" % (i, os.path.basename(path).encode()) *
                       rng.randint(1, 8))
    return count


def crc16(data, crc=0):
    """CRC-16 as LHA uses it (polynomial 0xA001, reflected, start 0)."""
    for b in data:
        crc ^= b
        for _ in range(8):
            crc = (crc >> 1) ^ 0xA001 if crc & 1 else crc >> 1
    return crc


CRC_TABLE = [crc16(bytes([i])) for i in range(256)]


def fast_crc16(data):
    crc = 0
    for b in data:
        crc = (crc >> 8) ^ CRC_TABLE[(crc ^ b) & 0xFF]
    return crc


def lha_level2_header(name, data, stamp):
    """One level-2 header for a stored member.

    Offset  Size  Field
       0     2    total header size, this field included
       2     5    method "-lh0-"
       7     4    packed size
      11     4    original size
      15     4    time stamp (seconds since 1970, UTC)
      19     1    reserved (20h)
      20     1    header level (2)
      21     2    CRC-16 of the data
      23     1    OS id ('U')
      24     2    size of the first extended header
      26          extended headers: type (1), data, size of the next one (2); the common
                  header (type 00h) holds the CRC-16 of the whole header
    """
    directory, _, base = name.rpartition("/")
    ext = []
    ext.append(b"\x00" + b"\x00\x00")                     # common header, CRC filled below
    ext.append(b"\x01" + base.encode())                   # file name
    if directory:
        ext.append(b"\x02" + directory.encode().replace(b"/", b"\xff") + b"\xff")
    body = b""
    sizes = []
    for e in ext:
        sizes.append(len(e) + 2)
    # The size of each extended header counts its type, its data and the next size field.
    for i, e in enumerate(ext):
        nxt = sizes[i + 1] if i + 1 < len(ext) else 0
        body += e + struct.pack("<H", nxt)
    total = 26 + len(body)
    if total % 256 == 0:
        # A header size with a zero low byte would read as the end mark; pad it.
        body += b"\x00"
        total += 1
    head = struct.pack("<H5sIIIBBHBH", total, b"-lh0-", len(data), len(data), stamp, 0x20, 2,
                       fast_crc16(data), ord("U"), sizes[0])
    header = bytearray(head + body)
    crc = fast_crc16(bytes(header))
    # The common header's CRC sits right after its type byte.
    header[27:29] = struct.pack("<H", crc)
    return bytes(header)


def write_lha(path, rng):
    count = rng.randint(10, 200)
    out = bytearray()
    used = set()
    for i in range(count):
        name = member_name(rng, LHA_MEMBER_EXTS, i)
        while name in used:
            name = member_name(rng, LHA_MEMBER_EXTS, i + rng.randrange(100000))
        used.add(name)
        data = b"member %d of %s\n" % (i, os.path.basename(path).encode()) * rng.randint(1, 8)
        out += lha_level2_header(name, data, EPOCH + rng.randrange(SPAN)) + data
    out += b"\x00"
    with open(path, "wb") as f:
        f.write(out)
    return count


def build(args):
    root = args.dir
    stamp_file = root.rstrip("/") + ".done"  # beside the tree, not in it
    params = "files=%d dirs=%d zips=%d lhas=%d seed=%d v2\n" % (
        args.files, args.dirs, args.zips, args.lhas, args.seed)
    if os.path.exists(stamp_file):
        with open(stamp_file) as f:
            if f.read() == params:
                print("tree %s is up to date" % root, file=sys.stderr)
                return
    if os.path.exists(root):
        shutil.rmtree(root)
    os.makedirs(root)
    rng = random.Random(args.seed)
    t0 = time.time()
    dirs, names_in = make_dirs(rng, root, args.dirs)
    counts = {"txt": 0, "zip_members": 0, "lha_members": 0}
    for serial in range(args.files):
        d = dirs[rng.randrange(len(dirs))]
        ext = weighted(rng, DISK_EXTS)
        name = file_base(rng, serial) + ("." + ext if ext else "")
        name = unique_name(rng, names_in[d], name)
        if name.lower().endswith(".txt"):
            counts["txt"] += 1
        size = rng.choice([0, 0, 0, 10, 50, 100, 300])
        fd = os.open(os.path.join(d, name), os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o644)
        if size:
            os.write(fd, b"x" * size)
        os.close(fd)
        t = EPOCH + rng.randrange(SPAN)
        os.utime(os.path.join(d, name), (t, t))
    for serial in range(args.zips):
        d = dirs[rng.randrange(len(dirs))]
        name = rng.choice(["backup_%04d.zip", "Photos%04d.ZIP", "src-%04d.zip",
                           "Archive %04d.Zip"]) % serial
        name = unique_name(rng, names_in[d], name)
        counts["zip_members"] += write_zip(os.path.join(d, name), rng)
    for serial in range(args.lhas):
        d = dirs[rng.randrange(len(dirs))]
        name = rng.choice(["old_%04d.lzh", "DOSGAME%03d.LZH", "tools-%04d.Lzh"]) % serial
        name = unique_name(rng, names_in[d], name)
        counts["lha_members"] += write_lha(os.path.join(d, name), rng)
    with open(stamp_file, "w") as f:
        f.write(params)
    print("tree %s: %d dirs, %d files, %d zip (%d members), %d lzh (%d members), "
          "%d *.txt, %.1f s" % (root, args.dirs, args.files, args.zips, counts["zip_members"],
                                args.lhas, counts["lha_members"], counts["txt"],
                                time.time() - t0), file=sys.stderr)


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("dir", help="the tree to make (replaced when its parameters differ)")
    p.add_argument("--files", type=int, default=200000)
    p.add_argument("--dirs", type=int, default=20000)
    p.add_argument("--zips", type=int, default=2000)
    p.add_argument("--lhas", type=int, default=500)
    p.add_argument("--seed", type=int, default=7)
    build(p.parse_args())


if __name__ == "__main__":
    main()
