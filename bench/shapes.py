#!/usr/bin/env python3
"""Times the walk alone on real folder shapes: tavorn against bfs, find, fd and the floors.

Per shape, commands that match nothing (so only the walk is timed):

    tavorn -n -p DIR '*.TEX'                 (as it starts by itself, and with
                                              TAVORN_READAHEAD=0: no read-ahead)
    bfs DIR -iname '*.tex'                   find DIR -iname '*.tex'
    fdfind -j1 -u -i -g '*.tex' DIR          fdfind -j4 -u -i -g '*.tex' DIR
    floor DIR    floor -j 4 DIR    floor -j 64 DIR

each on all cores and pinned to one (`taskset -c 0`), or pinned to the --cores given
(`taskset -c 0-(N-1)`).  Every command runs once untimed (it must end with exit 0; what
it finds is noted), then all of them in turn, round after round, each round starting one
command later, under `/usr/bin/time -f '%e %U %S %M'` for CPU time and peak resident
memory; wall time is taken around it.  With --cold the page, dentry and inode caches are
dropped before every timed run (`sync; echo 3 > /proc/sys/vm/drop_caches`, root only),
and the command's own program files are read back in, so that the tree is cold and the
program not.  The tables give medians.  A run over the time limit is killed and
recorded as over it, and that command is not run again on that shape; a command whose
untimed run took longer than --slow seconds is timed once only.  Last, tavorn runs once
under `strace -f -c` to count its system calls.
"""

import argparse
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time

from bench import machine  # the same machine line as run.sh's tables

# (key, heading, the tool's extra environment); fdfind's two are left out without fd.
TOOLS = (
    ("tavorn", "tavorn", {}),
    ("tavorn-ra0", "tavorn RA=0", {"TAVORN_READAHEAD": "0"}),
    ("bfs", "bfs", {}),
    ("find", "find", {}),
    ("fd-j1", "fd -j1", {}),
    ("fd-j4", "fd -j4", {}),
    ("floor", "floor", {}),
    ("floor-j4", "floor -j4", {}),
    ("floor-j64", "floor -j64", {}),
)
HEADING = {key: heading for key, heading, _ in TOOLS}
EXTRA_ENV = {key: extra for key, _, extra in TOOLS}
STAT_CALLS = ("fstat", "newfstatat", "statx", "stat", "lstat", "fstatat64")
DROP_CACHES = "/proc/sys/vm/drop_caches"


def argv_of(tool, args, path):
    if tool in ("tavorn", "tavorn-ra0"):
        return [args.tavorn, "-n", "-p", path, "*.TEX"]
    if tool == "bfs":
        return ["bfs", path, "-iname", "*.tex"]
    if tool == "find":
        return ["find", path, "-iname", "*.tex"]
    if tool.startswith("fd-j"):
        return ["fdfind", "-" + tool[3:], "-u", "-i", "-g", "*.tex", path]
    if tool.startswith("floor-j"):
        return [args.floor, "-j", tool[7:], path]
    return [args.floor, path]


def mode_name(cores):
    """A core setting as the tables show it: all, or the number of cores pinned to."""
    return "all" if cores == 0 else str(cores)


def pinned(argv, cores):
    if cores == 0:
        return argv
    return ["taskset", "-c", "0" if cores == 1 else "0-%d" % (cores - 1)] + argv


def drop_caches():
    """Drops the page, dentry and inode caches; ends the program when it cannot, so that
    no warm figure is shown as a cold one."""
    try:
        os.sync()
        with open(DROP_CACHES, "w") as f:
            f.write("3\n")
    except OSError as e:
        sys.exit("shapes.py: --cold: cannot drop the caches (%s: %s); no cold figures "
                 "without it (run as root on Linux)" % (DROP_CACHES, e.strerror))


def program_files(argv):
    """The files a command's program is loaded from: its binary and the libraries ldd
    names, read back in after the caches are dropped."""
    files = []
    binary = shutil.which(argv[0])
    if not binary:
        return files
    files.append(os.path.realpath(binary))
    p = subprocess.run(["ldd", binary], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    for line in p.stdout.decode(errors="replace").splitlines():
        for word in line.split():
            if word.startswith("/") and os.path.isfile(word):
                files.append(os.path.realpath(word))
    return files


def read_files(files):
    for name in files:
        try:
            with open(name, "rb") as f:
                while f.read(1 << 20):
                    pass
        except OSError:
            pass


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
    """The results of one shape: {(tool, cores): dict}."""
    res = {}
    rounds = {}
    found = {}
    loaded = {}
    for tool in args.tools:
        argv = argv_of(tool, args, path)
        tool_env = dict(env, **EXTRA_ENV[tool])
        if args.cold:
            wrapper = ["/usr/bin/time"] + (["taskset"] if any(args.cores) else [])
            loaded[tool] = program_files(argv) + sum((program_files([w]) for w in wrapper), [])
        try:
            wall, _, _, out, err, rc = run(argv, args.limit, tool_env, capture=True)
        except Over:
            for cores in args.cores:
                res[(tool, cores)] = {"over": True, "walls": [], "cpus": [], "peaks": []}
            continue
        if rc != 0:
            sys.exit("%s on %s: exit %d: %s" % (tool, name, rc,
                                                 err.decode(errors="replace")[:500]))
        if out:
            # A real tree may hold *.tex files (tavorn also matches by 8.3 alias).
            found[tool] = out.count(b"\n")
        for cores in args.cores:
            res[(tool, cores)] = {"over": False, "walls": [], "cpus": [], "peaks": []}
            rounds[(tool, cores)] = 1 if wall > args.slow else args.rounds
    order = [(t, c) for c in args.cores for t in args.tools]
    for r in range(args.rounds):
        turn = order[r % len(order):] + order[:r % len(order)]
        for key in turn:
            cell = res[key]
            if cell["over"] or len(cell["walls"]) >= rounds[key]:
                continue
            if args.cold:
                drop_caches()
                read_files(loaded[key[0]])
            try:
                wall, cpu, peak, _, _, _ = run(pinned(argv_of(key[0], args, path), key[1]),
                                               args.limit, dict(env, **EXTRA_ENV[key[0]]))
            except Over:
                cell["over"] = True
                continue
            cell["walls"].append(wall)
            cell["cpus"].append(cpu)
            cell["peaks"].append(peak)
    calls = None
    if not args.no_strace and not res[("tavorn", args.cores[0])]["over"]:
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


def targets(results, args):
    """The goals the walk is held to, each with its measured value and whether it is met:
    warm, on one core, against bfs and the floor as before the read-ahead; on four cores,
    cold against fd -j4 and the 64-thread floor, warm against bfs."""
    lines = []
    by_name = {name: res for name, _, _, res, _ in results}

    def wall(name, tool, cores):
        cell = by_name[name].get((tool, cores))
        return median(cell, "walls") if cell and cell["walls"] else None

    def check(text, value, bound, unit=""):
        if value is None:
            lines.append("%s: not measured or over the limit, not met" % text)
        else:
            lines.append("%s: %.3f%s, %s" % (text, value, unit,
                                             "met" if value <= bound else "NOT met"))

    def ratio_of(name, peer, bound, cores):
        if name in by_name and cores in args.cores and peer in args.tools:
            t, p = wall(name, "tavorn", cores), wall(name, peer, cores)
            check("%s, %s core%s: tavorn/%s <= %.2f" % (
                name, cores, "" if cores == 1 else "s", HEADING[peer], bound),
                t / p if t is not None and p else None, bound)

    def peak(name, bound):
        if name in by_name and 1 in args.cores:
            cell = by_name[name][("tavorn", 1)]
            check("%s tavorn peak <= %d MiB" % (name, bound),
                  median(cell, "peaks") / 1024.0 if cell["peaks"] else None, bound, " MiB")

    if args.cold:
        for name in ("tree-200k", "usr"):
            ratio_of(name, "fd-j4", 0.75, 4)
            ratio_of(name, "floor-j64", 1.5, 4)
    else:
        ratio_of("tree-200k", "floor", 1.25, 1)
        for name in FLAT_SHAPES:
            ratio_of(name, "bfs", 1.3, 1)
        ratio_of("chain-2000", "bfs", 1.5, 1)
        ratio_of("tree-200k", "bfs", 0.75, 4)
        ratio_of("usr", "bfs", 0.9, 4)
    peak("tree-200k", 4 if not args.cold else 16)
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
    ap.add_argument("--cold", action="store_true",
                    help="drop the page, dentry and inode caches before every timed run "
                         "(root only)")
    ap.add_argument("--cores", default="",
                    help="pin every command to this many cores, or to each of a list "
                         "(1,4); default: all cores, and one")
    args = ap.parse_args()
    args.tavorn = os.path.abspath(args.tavorn)
    args.floor = os.path.abspath(args.floor)
    try:
        args.cores = [int(c) for c in args.cores.split(",")] if args.cores else [0, 1]
    except ValueError:
        sys.exit("shapes.py: --cores takes a number of cores or a list of them (1,4)")
    if any(c < 0 or c > (os.cpu_count() or 1) for c in args.cores):
        sys.exit("shapes.py: --cores: this machine has %d cores" % (os.cpu_count() or 1))
    args.tools = [key for key, _, _ in TOOLS
                  if not key.startswith("fd-") or shutil.which("fdfind")]
    if len(args.tools) < len(TOOLS):
        print("shapes.py: fdfind is missing (Debian package fd-find); its columns are "
              "left out", file=sys.stderr)
    if args.cold:
        # Said once before anything runs, and again whenever a drop fails.
        if os.geteuid() != 0:
            sys.exit("shapes.py: --cold needs root to drop the caches; no cold figures "
                     "without it")
        drop_caches()
    env = dict(os.environ)
    env.pop("TAVORN", None)
    env.pop("TAVORN_READAHEAD", None)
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

    tools = args.tools
    print("## tavorn %s, %s" % (args.label or args.tavorn,
                                "cold (caches dropped before every run)" if args.cold
                                else "warm"))
    print()
    print("- binary: `%s`" % args.tavorn)
    print("- machine: %s" % machine())
    peers = [tool_version(["bfs", "--version"]), tool_version(["find", "--version"])]
    if "fd-j1" in tools:
        peers.append(tool_version(["fdfind", "--version"]))
    print("- peers: %s" % "; ".join(peers))
    print("- %s; %d rounds, alternating, medians; limit %g s per run; load average "
          "%.1f at the start, %.1f at the end" % (started, args.rounds, args.limit,
                                                  load_before[0], load_after[0]))
    print("- commands: `tavorn -n -p DIR '*.TEX'` (tavorn RA=0: with TAVORN_READAHEAD=0), "
          "`bfs DIR -iname '*.tex'`, `find DIR -iname '*.tex'`, "
          "`fdfind -jN -u -i -g '*.tex' DIR`, `floor [-j N] DIR`; cores: %s" % ", ".join(
              "all" if c == 0 else "`taskset -c %s`" % ("0" if c == 1 else "0-%d" % (c - 1))
              for c in args.cores))
    if args.cold:
        print("- cold: `sync; echo 3 > %s` before every timed run, then the command's "
              "program and libraries read back in" % DROP_CACHES)
    print()
    print("Wall seconds, medians:")
    print()
    print("| shape | dirs | entries | cores | %s | tavorn peak MiB | tavorn CPU s |" %
          " | ".join(HEADING[t] for t in tools))
    print("|---|---:|---:|---|%s---:|---:|" % ("---:|" * len(tools)))
    for name, dirs, entries, res, _ in results:
        for cores in args.cores:
            t = res[("tavorn", cores)]
            print("| %s | %d | %d | %s | %s | %s | %s |" % (
                name, dirs, entries, mode_name(cores),
                " | ".join(secs(res[(tool, cores)], args.limit) for tool in tools),
                mib(t), cpu(t)))
    print()
    print("tavorn's time over each peer's (below 1: tavorn faster):")
    print()
    print("| shape | cores | %s |" % " | ".join("/ " + HEADING[t] for t in tools[1:]))
    print("|---|---|%s" % ("---:|" * (len(tools) - 1)))
    for name, _, _, res, _ in results:
        for cores in args.cores:
            t = res[("tavorn", cores)]
            print("| %s | %s | %s |" % (name, mode_name(cores), " | ".join(
                ratio(t, res[(tool, cores)], args.limit) for tool in tools[1:])))
    print()
    print("Targets:")
    print()
    for line in targets(results, args) or ["none on these shapes and cores"]:
        print("- " + line)
    for note in notes:
        print()
        print("Note: %s (output to /dev/null in the timed runs)." % note)
    print()
    print("Every command: peak MiB / CPU s (user + system), medians")
    print()
    print("| shape | cores | %s |" % " | ".join(HEADING[t] for t in tools))
    print("|---|---|%s" % ("---:|" * len(tools)))
    for name, _, _, res, _ in results:
        for cores in args.cores:
            print("| %s | %s | %s |" % (name, mode_name(cores), " | ".join(
                "%s / %s" % (mib(res[(tool, cores)]), cpu(res[(tool, cores)]))
                for tool in tools)))
    if any(c is not None for *_, c in results):
        print()
        print("tavorn's system calls, one run under `strace -f -c` (all threads, warm)")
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
