#!/usr/bin/env python3
"""The listing of one large TAR, cold: tavorn -e against tar tvf and 7zz l.

Makes (once) a TAR of 10,000 members of 100 KiB each, about 1 GB (Python's tarfile,
ustar), in its own directory, and lists its members with each command in turn, round
after round, each starting one command later, with the page, dentry and inode caches
dropped before every run (`sync; echo 3 > /proc/sys/vm/drop_caches`, root only; `--warm`
keeps them).  For every run it takes the wall time and, from /proc/PID/io of the ended
process (read before it is reaped), the bytes its read calls returned (`rchar`) and the
bytes it made the disk read (`read_bytes`, the kernel's readahead and the program's hints
included).  The table gives medians and each command's figures over tavorn's.

    bench/bigtar.py --tavorn build/tavorn [--tavorn OLD --label old] [--rounds 5]
"""

import argparse
import io
import os
import statistics
import subprocess
import sys
import tarfile
import time

MEMBERS = 10000
MEMBER_BYTES = 100 * 1024


def make_tar(path):
    """Writes the TAR at `path` unless one of the expected size is there."""
    least = MEMBERS * (512 + MEMBER_BYTES)
    if os.path.exists(path) and os.path.getsize(path) >= least:
        return
    os.makedirs(os.path.dirname(path), exist_ok=True)
    data = bytes((i * 7919 >> 3) & 0xFF for i in range(MEMBER_BYTES))
    with tarfile.open(path + ".part", "w", format=tarfile.USTAR_FORMAT) as t:
        for i in range(MEMBERS):
            info = tarfile.TarInfo("dir%02d/member%05d.bin" % (i // 500, i))
            info.size = MEMBER_BYTES
            info.mtime = 1700000000 + i
            info.mode = 0o644
            t.addfile(info, io.BytesIO(data))
    os.rename(path + ".part", path)
    os.sync()


def drop_caches():
    os.sync()
    with open("/proc/sys/vm/drop_caches", "w") as f:
        f.write("3\n")


def run(command, env):
    """One run: (seconds, rchar, read_bytes, lines written)."""
    out = open("/tmp/bigtar-out.txt", "w+")
    start = time.perf_counter()
    p = subprocess.Popen(command, stdout=out, stderr=subprocess.DEVNULL, env=env)
    # Waited for without reaping, so that its /proc entry can still be read.
    os.waitid(os.P_PID, p.pid, os.WEXITED | os.WNOWAIT)
    seconds = time.perf_counter() - start
    fields = {}
    with open("/proc/%d/io" % p.pid) as f:
        for line in f:
            key, value = line.split(":")
            fields[key] = int(value)
    p.wait()
    out.seek(0)
    lines = sum(1 for _ in out)
    out.close()
    return seconds, fields["rchar"], fields["read_bytes"], lines


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--tavorn", action="append", required=True,
                        help="a tavorn binary (give it twice to compare two builds)")
    parser.add_argument("--label", action="append", default=[],
                        help="the name of each --tavorn binary in the table")
    parser.add_argument("--dir", default="/tmp/tavorn-bigtar")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--warm", action="store_true", help="keep the caches")
    args = parser.parse_args()
    if not args.warm and (os.geteuid() != 0 or not os.access("/proc/sys/vm/drop_caches", os.W_OK)):
        sys.exit("bigtar.py: cold runs need root to drop the caches (or --warm)")
    tar = os.path.join(args.dir, "big.tar")
    make_tar(tar)
    env = dict(os.environ, LC_ALL="C")
    env.pop("TAVORN", None)
    commands = []
    for i, binary in enumerate(args.tavorn):
        label = args.label[i] if i < len(args.label) else "tavorn" if i == 0 else binary
        commands.append((label, [binary, "-e", "-p", args.dir, "*.*"]))
    commands.append(("tar tvf", ["tar", "tvf", tar]))
    commands.append(("7zz l", ["7zz", "l", tar]))
    results = {label: [] for label, _ in commands}
    for label, command in commands:  # untimed: every command works, and its count
        print("%-12s %d lines" % (label, run(command, env)[3]), file=sys.stderr)
    for r in range(args.rounds):
        for k in range(len(commands)):
            label, command = commands[(r + k) % len(commands)]
            if not args.warm:
                drop_caches()
            results[label].append(run(command, env))
    base = commands[0][0]
    med = {label: [statistics.median(x[i] for x in runs) for i in range(3)]
           for label, runs in results.items()}
    print("| command | s | MB read by calls (rchar) | MB from the disk (read_bytes) | %s s / its s |" % base)
    print("|---|---:|---:|---:|---:|")
    for label, _ in commands:
        s, rchar, rbytes = med[label]
        lo = min(x[0] for x in results[label])
        hi = max(x[0] for x in results[label])
        print("| %s | %.3f [%.3f-%.3f] | %.1f | %.1f | %.2f |" %
              (label, s, lo, hi, rchar / 1e6, rbytes / 1e6, med[base][0] / s))


if __name__ == "__main__":
    main()
