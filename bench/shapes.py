#!/usr/bin/env python3
"""Times the walk alone on real folder shapes: tavorn against bfs, find and the floor.

Per shape, four commands that match nothing (so only the walk is timed):

    tavorn -n -p DIR '*.TEX'    bfs DIR -iname '*.tex'    find DIR -iname '*.tex'    floor DIR

each on all cores and pinned to one (`taskset -c 0`).  Every command runs once untimed
(warm caches; it must end with exit 0; what it finds is noted), then all of them in turn,
round after round, each round starting one command later, under
`/usr/bin/time -f '%e %U %S %M'` for CPU time and peak resident memory; wall time is
taken around it.  The tables give medians.  A run over the time limit is killed and
recorded as over it, and that command is not run again on that shape; a command whose
untimed run took longer than --slow seconds is timed once only.  Last, tavorn runs once
under `strace -f -c` to count its system calls.
"""

import argparse
import os
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time

from bench import machine  # the same machine line as run.sh's tables

TOOLS = ("tavorn", "bfs", "find", "floor")
MODES = ("all", "one")  # all cores, pinned to core 0
STAT_CALLS = ("fstat", "newfstatat", "statx", "stat", "lstat", "fstatat64")


def argv_of(tool, args, path):
    if tool == "tavorn":
        return [args.tavorn, "-n", "-p", path, "*.TEX"]
    if tool == "bfs":
        return ["bfs", path, "-iname", "*.tex"]
    if tool == "find":
        return ["find", path, "-iname", "*.tex"]
    return [args.floor, path]


def pinned(argv, mode):
    return ["taskset", "-c", "0"] + argv if mode == "one" else argv


class Over(Exception):
    """A run passed the time limit."""


def run(argv, limit, env, capture=False):
    """Runs argv under /usr/bin/time; returns (wall s, cpu s, peak KiB, stdout, stderr,
    exit code).  Raises Over when it passes `limit` seconds (the run is killed)."""
    with tempfile.NamedTemporaryFile("r", prefix="shapes-time-") as note:
        full = ["/usr/bin/time", "-f", "%e %U %S %M", "-o", note.name] + argv
        out = subprocess.PIPE if capture else subprocess.DEVNULL
        t0 = time.perf_counter()
        p = subprocess.Popen(full, stdout=out, stderr=out, env=env, start_new_session=True)
        # A timer kills the run past the limit, so that the wait itself blocks: waiting
        # with a timeout polls, and the poll's sleeps (up to 50 ms) would round the times.
        killed = []

        def kill():
            killed.append(1)
            try:
                os.killpg(p.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass  # it ended just now

        timer = threading.Timer(limit, kill)
        timer.start()
        stdout, stderr = p.communicate()
        wall = time.perf_counter() - t0
        timer.cancel()
        if killed:
            raise Over()
        fields = note.read().split()
    # With a failing command GNU time writes "Command exited with non-zero status N" first.
    e, u, s, m = fields[-4:]
    return wall, float(u) + float(s), int(m), stdout, stderr, p.returncode


def count_calls(argv, limit, env):
    """System calls of one run under strace -f -c, by name; None past the limit."""
    with tempfile.NamedTemporaryFile("r", prefix="shapes-strace-") as note:
        full = ["strace", "-f", "-c", "-o", note.name] + argv
        p = subprocess.Popen(full, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                             env=env, start_new_session=True)
        try:
            p.wait(timeout=limit)
        except subprocess.TimeoutExpired:
            os.killpg(p.pid, signal.SIGKILL)
            p.wait()
            return None
        calls = {}
        for line in note.read().splitlines():
            parts = line.split()
            # "% time seconds usecs/call calls [errors] syscall"
            if len(parts) >= 5 and parts[0][0].isdigit() and parts[-1] != "total":
                calls[parts[-1]] = int(parts[3])
        return calls


def tool_version(argv):
    try:
        out = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.STDOUT).stdout
        return out.decode(errors="replace").splitlines()[0].strip()
    except (OSError, IndexError):
        return "?"


def entries_of(floor, path):
    p = subprocess.run([floor, "-c", path], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    words = p.stderr.decode().split()
    return int(words[0]), int(words[2])


def measure(name, path, args, env):
    """The results of one shape: {(tool, mode): dict}."""
    res = {}
    rounds = {}
    found = {}
    for tool in TOOLS:
        argv = argv_of(tool, args, path)
        try:
            wall, _, _, out, err, rc = run(argv, args.limit, env, capture=True)
        except Over:
            for mode in MODES:
                res[(tool, mode)] = {"over": True, "walls": [], "cpus": [], "peaks": []}
            continue
        if rc != 0:
            sys.exit("%s on %s: exit %d: %s" % (tool, name, rc,
                                                 err.decode(errors="replace")[:500]))
        if out:
            # A real tree may hold *.tex files (tavorn also matches by 8.3 alias).
            found[tool] = out.count(b"\n")
        for mode in MODES:
            res[(tool, mode)] = {"over": False, "walls": [], "cpus": [], "peaks": []}
            rounds[(tool, mode)] = 1 if wall > args.slow else args.rounds
    order = [(t, m) for m in MODES for t in TOOLS]
    for r in range(args.rounds):
        turn = order[r % len(order):] + order[:r % len(order)]
        for key in turn:
            cell = res[key]
            if cell["over"] or len(cell["walls"]) >= rounds[key]:
                continue
            try:
                wall, cpu, peak, _, _, _ = run(pinned(argv_of(key[0], args, path), key[1]),
                                               args.limit, env)
            except Over:
                cell["over"] = True
                continue
            cell["walls"].append(wall)
            cell["cpus"].append(cpu)
            cell["peaks"].append(peak)
    calls = None
    if not args.no_strace and not res[("tavorn", "all")]["over"]:
        calls = count_calls(argv_of("tavorn", args, path), args.limit, env)
    return res, calls, found


def median(cell, field):
    return statistics.median(cell[field]) if cell[field] else None


def secs(cell, limit):
    if cell["over"] and not cell["walls"]:
        return ">%g s" % limit
    return "%.3f" % median(cell, "walls")


def ratio(a, b, limit):
    if a["over"] and not a["walls"]:
        if b["walls"]:
            return ">%.0f" % (limit / median(b, "walls"))
        return "?"
    if not b["walls"]:
        return "?"
    return "%.2f" % (median(a, "walls") / median(b, "walls"))


def mib(cell):
    return "%.1f" % (median(cell, "peaks") / 1024.0) if cell["peaks"] else "—"


def cpu(cell):
    return "%.3f" % median(cell, "cpus") if cell["cpus"] else "—"


FLAT_SHAPES = ("flat-100k", "short-100k", "flat-1m", "camera-100k", "millis-100k", "sess-20k")


def targets(results, limit):
    """The goals the walk is held to, each with its measured value and whether it is met;
    times from the one-core runs."""
    lines = []
    by_name = {name: (res, entries) for name, _, entries, res, _ in results}

    def wall(name, tool):
        cell = by_name[name][0][(tool, "one")]
        return median(cell, "walls") if cell["walls"] else None

    def check(text, value, bound, unit=""):
        if value is None:
            lines.append("%s: over the limit, not met" % text)
        else:
            lines.append("%s: %.3f%s, %s" % (text, value, unit,
                                             "met" if value <= bound else "NOT met"))

    def ratio_of(name, peer, bound):
        if name in by_name:
            t, p = wall(name, "tavorn"), wall(name, peer)
            check("%s tavorn/%s <= %.2f" % (name, peer, bound),
                  t / p if t is not None and p else None, bound)

    def peak(name, bound):
        if name in by_name:
            cell = by_name[name][0][("tavorn", "one")]
            check("%s tavorn peak <= %d MiB" % (name, bound),
                  median(cell, "peaks") / 1024.0 if cell["peaks"] else None, bound, " MiB")

    ratio_of("tree-200k", "floor", 1.25)
    for name in FLAT_SHAPES:
        ratio_of(name, "bfs", 1.3)
    ratio_of("chain-2000", "bfs", 1.5)
    peak("tree-200k", 4)
    peak("flat-1m", 96)
    peak("chain-20000", 64)
    return lines


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--tavorn", required=True, help="the tavorn binary under test")
    ap.add_argument("--floor", required=True, help="the floor program (bench/floor.c)")
    ap.add_argument("--shape", action="append", nargs=2, metavar=("NAME", "DIR"),
                    required=True, help="one shape; repeat for each")
    ap.add_argument("--rounds", type=int, default=5, help="timed rounds (default 5)")
    ap.add_argument("--limit", type=float, default=120, help="seconds per run (default 120)")
    ap.add_argument("--slow", type=float, default=10,
                    help="time once only what took longer than this untimed (default 10)")
    ap.add_argument("--label", default="", help="what the binary is (shown in the heading)")
    ap.add_argument("--no-strace", action="store_true", help="do not count system calls")
    args = ap.parse_args()
    args.tavorn = os.path.abspath(args.tavorn)
    args.floor = os.path.abspath(args.floor)
    env = dict(os.environ)
    env.pop("TAVORN", None)
    env["LC_ALL"] = "C"

    started = time.strftime("%Y-%m-%d %H:%M UTC", time.gmtime())
    load_before = os.getloadavg()
    results = []
    notes = []
    for name, path in args.shape:
        dirs, entries = entries_of(args.floor, path)
        t0 = time.time()
        res, calls, found = measure(name, path, args, env)
        results.append((name, dirs, entries, res, calls))
        if found:
            notes.append("%s: the pattern matched %s lines" % (name, ", ".join(
                "%s %d" % kv for kv in sorted(found.items()))))
        print("  done: %s (%.0f s)" % (name, time.time() - t0), file=sys.stderr, flush=True)
    load_after = os.getloadavg()

    print("## tavorn %s" % (args.label or args.tavorn))
    print()
    print("- binary: `%s`" % args.tavorn)
    print("- machine: %s" % machine())
    print("- peers: %s; %s" % (tool_version(["bfs", "--version"]),
                               tool_version(["find", "--version"])))
    print("- %s; %d rounds, alternating, medians; limit %g s per run; load average "
          "%.1f at the start, %.1f at the end" % (started, args.rounds, args.limit,
                                                  load_before[0], load_after[0]))
    print("- commands: `tavorn -n -p DIR '*.TEX'`, `bfs DIR -iname '*.tex'`, "
          "`find DIR -iname '*.tex'`, `floor DIR`; cores: all, or one (`taskset -c 0`)")
    print()
    print("| shape | dirs | entries | cores | tavorn s | bfs s | find s | floor s "
          "| tavorn/bfs | tavorn/find | tavorn/floor | tavorn peak MiB | tavorn CPU s |")
    print("|---|---:|---:|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|")
    for name, dirs, entries, res, _ in results:
        for mode in MODES:
            t, b, f, fl = (res[(tool, mode)] for tool in TOOLS)
            print("| %s | %d | %d | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s |" % (
                name, dirs, entries, mode, secs(t, args.limit), secs(b, args.limit),
                secs(f, args.limit), secs(fl, args.limit), ratio(t, b, args.limit),
                ratio(t, f, args.limit), ratio(t, fl, args.limit), mib(t), cpu(t)))
    print()
    print("Targets (one core):")
    print()
    for line in targets(results, args.limit):
        print("- " + line)
    for note in notes:
        print()
        print("Note: %s (output to /dev/null in the timed runs)." % note)
    print()
    print("Peers, all cores (one core in brackets): peak MiB and CPU s")
    print()
    print("| shape | bfs MiB | bfs CPU s | find MiB | find CPU s | floor MiB | floor CPU s |")
    print("|---|---:|---:|---:|---:|---:|---:|")
    for name, _, _, res, _ in results:
        cells = []
        for tool in TOOLS[1:]:
            a, o = res[(tool, "all")], res[(tool, "one")]
            cells.append("%s (%s)" % (mib(a), mib(o)))
            cells.append("%s (%s)" % (cpu(a), cpu(o)))
        print("| %s | %s |" % (name, " | ".join(cells)))
    if any(c is not None for *_, c in results):
        print()
        print("tavorn's system calls, one run under `strace -f -c` (all threads)")
        print()
        print("| shape | dirs | openat | getdents64 | close | fstat | newfstatat | statx "
              "| stat-type, all |")
        print("|---|---:|---:|---:|---:|---:|---:|---:|---:|")
        for name, dirs, _, _, calls in results:
            if calls is None:
                print("| %s | %d | over the limit | | | | | | |" % (name, dirs))
                continue
            stats = sum(calls.get(c, 0) for c in STAT_CALLS)
            print("| %s | %d | %d | %d | %d | %d | %d | %d | %d |" % (
                name, dirs, calls.get("openat", 0) + calls.get("open", 0),
                calls.get("getdents64", 0), calls.get("close", 0), calls.get("fstat", 0),
                calls.get("newfstatat", 0), calls.get("statx", 0), stats))


if __name__ == "__main__":
    main()
