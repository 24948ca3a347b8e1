#!/usr/bin/env python3
"""Makes the folder shapes the walk is timed on: flat folders of many similar names and
chains of deep one-letter folders.

    make_shapes.py ROOT             makes every shape below ROOT that is missing or stale
    make_shapes.py ROOT --list      prints "NAME PATH" for every shape, makes nothing

Each shape is ROOT/NAME; a file ROOT/NAME.done holding the shape's parameters marks it as
finished, so a second run with the same parameters does nothing.  A chain is made one
level at a time with mkdir and open relative to the parent's descriptor, because its
paths are far longer than PATH_MAX.
"""

import argparse
import os
import random
import subprocess
import sys
import time

SESSION_CHARS = "abcdefghijklmnopqrstuvwxyz0123456789"


def file_names(pattern, count):
    return lambda: (pattern % i for i in range(count))


def camera_names(count):
    """Camera-style names, one shot a second from 2019-06-07 12:34:56 UTC: every name is
    distinct, and about 40,000 of them share each date (the first eight characters)."""
    start = 1559910896
    return lambda: (time.strftime("%Y%m%d_%H%M%S.jpg", time.gmtime(start + i))
                    for i in range(count))


def millisecond_names(count):
    """Millisecond time stamps 1 ms apart, `1700000123456.jpg` and on: the names share
    their first eight characters by tens of thousands."""
    return lambda: ("%d.jpg" % (1700000123456 + i) for i in range(count))


def session_names(count):
    """`sess_` and 26 random letters and digits, as a PHP session folder holds them."""
    def names():
        rng = random.Random(13)
        seen = set()
        while len(seen) < count:
            name = "sess_" + "".join(rng.choice(SESSION_CHARS) for _ in range(26))
            if name not in seen:
                seen.add(name)
                yield name
    return names


# name: (kind, parameter text, flat-name generator or chain depth)
SHAPES = [
    ("flat-100k", "flat", "file_%06d.txt x 100000", file_names("file_%06d.txt", 100000)),
    ("short-100k", "flat", "%06d.txt x 100000", file_names("%06d.txt", 100000)),
    ("flat-1m", "flat", "file_%07d.txt x 1000000", file_names("file_%07d.txt", 1000000)),
    ("camera-100k", "flat", "camera 1 s x 100000", camera_names(100000)),
    ("millis-100k", "flat", "millis 1 ms x 100000", millisecond_names(100000)),
    ("sess-20k", "flat", "sess seed 13 x 20000", session_names(20000)),
    ("chain-2000", "chain", "a x 2000", 2000),
    ("chain-5000", "chain", "a x 5000", 5000),
    ("chain-8000", "chain", "a x 8000", 8000),
    ("chain-20000", "chain", "a x 20000", 20000),
]


def make_flat(path, names):
    os.mkdir(path)
    fd = os.open(path, os.O_RDONLY | os.O_DIRECTORY)
    try:
        for name in names():
            os.close(os.open(name, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o644, dir_fd=fd))
    finally:
        os.close(fd)


def make_chain(path, depth):
    """`depth` folders named `a`, each inside the one before, and one file at the bottom."""
    os.mkdir(path)
    fd = os.open(path, os.O_RDONLY | os.O_DIRECTORY)
    for _ in range(depth):
        os.mkdir("a", dir_fd=fd)
        child = os.open("a", os.O_RDONLY | os.O_DIRECTORY, dir_fd=fd)
        os.close(fd)
        fd = child
    os.close(os.open("end.txt", os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o644, dir_fd=fd))
    os.close(fd)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("root", help="the folder that holds the shapes")
    ap.add_argument("--list", action="store_true", help="print the shapes, make nothing")
    args = ap.parse_args()
    if args.list:
        for name, _, _, _ in SHAPES:
            print(name, os.path.join(args.root, name))
        return
    os.makedirs(args.root, exist_ok=True)
    for name, kind, params, what in SHAPES:
        path = os.path.join(args.root, name)
        stamp = path + ".done"
        params += " v1\n"
        if os.path.exists(stamp):
            with open(stamp) as f:
                if f.read() == params:
                    continue
            os.remove(stamp)
        if os.path.lexists(path):
            # rm walks by descriptors, so it removes chains deeper than PATH_MAX.
            subprocess.run(["rm", "-rf", "--", path], check=True)
        t0 = time.time()
        if kind == "flat":
            make_flat(path, what)
        else:
            make_chain(path, what)
        with open(stamp, "w") as f:
            f.write(params)
        print("shape %s: %s, %.1f s" % (name, params.strip(), time.time() - t0), file=sys.stderr)


if __name__ == "__main__":
    main()
