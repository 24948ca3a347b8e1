#!/usr/bin/env python3
"""Times tavorn against the tools a user would pick instead, on a tree from make_tree.py.

Each case pairs one tavorn command with one or more peers.  Before timing, every command
runs once with its output captured: that warms the caches and gives the count that both
sides must agree on.  Then the commands of a case run in turn, round after round, with
their output going to /dev/null, and the table shows each side's median wall time and
the ratio of the medians (tavorn / peer; below 1 tavorn is faster).  tavorn's peak
resident memory comes from one more run under /usr/bin/time -v.
"""

import argparse
import os
import platform
import shutil
import statistics
import subprocess
import sys
import time


def count_lines(out):
    return out.count(b"\n")


def count_members(out):
    # tavorn -p: an archive heading is a path of its own line (it holds a backslash);
    # member names never do.
    return sum(1 for line in out.splitlines() if b"\\" not in line)


def count_between_rules(rule):
    """Counts the member lines of `unzip -l` or `lhasa l` listings: the lines between
    the rule that ends the column titles and the rule above the totals."""
    def count(out):
        n = 0
        inside = False
        for line in out.splitlines():
            if line.startswith(rule):
                inside = not inside
            elif inside:
                n += 1
        return n
    return count


COUNT_UNZIP = count_between_rules(b"---------")
COUNT_LHASA = count_between_rules(b"----------")


def run_capture(argv, cwd, env):
    p = subprocess.run(argv, cwd=cwd, env=env, stdout=subprocess.PIPE,
                       stderr=subprocess.PIPE)
    if p.returncode != 0:
        sys.exit("failed (%d): %s\n%s" % (p.returncode, " ".join(argv),
                                          p.stderr.decode(errors="replace")[:2000]))
    if p.stderr:
        sys.stderr.write("note: %s wrote to stderr: %s\n" %
                         (argv[0], p.stderr.decode(errors="replace")[:300]))
    return p.stdout


def run_timed(argv, cwd, env):
    t0 = time.perf_counter()
    p = subprocess.run(argv, cwd=cwd, env=env, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
    t = time.perf_counter() - t0
    if p.returncode != 0:
        sys.exit("failed (%d): %s" % (p.returncode, " ".join(argv)))
    return t


def peak_kib(argv, cwd, env):
    p = subprocess.run(["/usr/bin/time", "-v"] + argv, cwd=cwd, env=env,
                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    for line in p.stderr.decode(errors="replace").splitlines():
        if "Maximum resident set size" in line:
            return int(line.split(":")[1])
    return None


def cases(tavorn, tree, have):
    """(title, tavorn argv, tavorn counter, [(peer name, argv, counter)]).  Disk files
    *.txt, ZIP members and LHA members have disjoint extensions (see make_tree.py)."""
    walk_peers = [("find -iname", ["find", tree, "-iname", "*.txt"], count_lines)]
    if have("bfs"):
        walk_peers.append(("bfs -iname", ["bfs", tree, "-iname", "*.txt"], count_lines))
    if have("fdfind"):
        walk_peers.append(("fdfind -j1", ["fdfind", "-j1", "-u", "-i", "-g", "*.txt", tree],
                           count_lines))
        walk_peers.append(("fdfind (all threads)", ["fdfind", "-u", "-i", "-g", "*.txt", tree],
                           count_lines))
    all_peers = [("find -type f", ["find", tree, "-type", "f"], count_lines)]
    if have("bfs"):
        all_peers.append(("bfs -type f", ["bfs", tree, "-type", "f"], count_lines))
    zip_peer = ("find -exec unzip -l",
                ["find", tree, "-iname", "*.zip", "-exec", "unzip", "-l", "{}", ";"],
                COUNT_UNZIP)
    lha_peer = ("find -exec lhasa l",
                ["find", tree, "-iname", "*.lzh", "-exec", "lhasa", "l", "{}", ";"],
                COUNT_LHASA)
    return [
        ("walk *.txt", [tavorn, "-n", "-p", tree, "*.TXT"], count_lines, walk_peers),
        ("walk, every file", [tavorn, "-n", "-p", tree, "*.*"], count_lines, all_peers),
        ("ZIP members", [tavorn, "-p", tree, "*.C", "*.H", "*.ASM"], count_members,
         [zip_peer]),
        ("LHA members", [tavorn, "-p", tree, "*.PAS", "*.BAS", "*.DOC"], count_members,
         [lha_peer]),
        # Both kinds in one run against the one find a user would write for both; the
        # rule of either listing starts with nine dashes.
        ("ZIP and LHA members",
         [tavorn, "-p", tree, "*.C", "*.H", "*.ASM", "*.PAS", "*.BAS", "*.DOC"], count_members,
         [("find -exec unzip -l / lhasa l",
           ["find", tree, "(", "-iname", "*.zip", "-exec", "unzip", "-l", "{}", ";", ")", "-o",
            "(", "-iname", "*.lzh", "-exec", "lhasa", "l", "{}", ";", ")"], COUNT_UNZIP)]),
    ]


def machine():
    model = "unknown CPU"
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    model = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    return "%s, nproc %d, %s %s" % (model, os.cpu_count() or 0, platform.system(),
                                    platform.release())


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("tree", help="the tree made by make_tree.py")
    ap.add_argument("--tavorn", required=True, help="the tavorn binary")
    ap.add_argument("--rounds", type=int, default=7, help="timed rounds of each walk case")
    ap.add_argument("--archive-rounds", type=int, default=3,
                    help="timed rounds of each archive case (the pipelines are slow)")
    ap.add_argument("--only", help="run only the cases whose title contains this")
    args = ap.parse_args()

    tree = os.path.abspath(args.tree)
    cwd = os.path.dirname(tree)
    rel = os.path.basename(tree)
    tavorn = os.path.abspath(args.tavorn)
    env = dict(os.environ)
    env.pop("TAVORN", None)
    env["LC_ALL"] = "C"

    def have(tool):
        return shutil.which(tool) is not None

    missing = [t for t in ("bfs", "fdfind", "unzip", "lhasa") if not have(t)]
    if missing:
        print("not installed, left out: %s" % ", ".join(missing))
    print("machine: %s" % machine())
    print("tree: %s" % tree)

    rows = []
    failed = False
    for title, targv, tcount, peers in cases(tavorn, rel, have):
        if args.only and args.only not in title:
            continue
        peers = [p for p in peers if have(p[1][0]) and
                 all(have(w) for w in p[1] if w in ("unzip", "lhasa"))]
        if not peers:
            continue
        rounds = args.archive_rounds if "members" in title else args.rounds
        n_tavorn = tcount(run_capture(targv, cwd, env))
        times = {"tavorn": []}
        counts_ok = True
        for name, argv, counter in peers:
            n_peer = counter(run_capture(argv, cwd, env))
            if n_peer != n_tavorn:
                print("COUNT MISMATCH in %s: tavorn %d, %s %d" % (title, n_tavorn, name, n_peer))
                counts_ok = False
                failed = True
            times[name] = []
        for _ in range(rounds):
            times["tavorn"].append(run_timed(targv, cwd, env))
            for name, argv, _ in peers:
                times[name].append(run_timed(argv, cwd, env))
        kib = peak_kib(targv, cwd, env)
        t_med = statistics.median(times["tavorn"])
        for name, _, _ in peers:
            p_med = statistics.median(times[name])
            rows.append((title, n_tavorn, "yes" if counts_ok else "NO", t_med, name, p_med,
                         t_med / p_med, kib))
        print("  done: %s (%d found, %d rounds)" % (title, n_tavorn, rounds), flush=True)

    print()
    print("| case | found | counts agree | tavorn s | peer | peer s | ratio tavorn/peer "
          "| tavorn peak RSS |")
    print("|---|---:|---|---:|---|---:|---:|---:|")
    for title, n, ok, t, name, p, ratio, kib in rows:
        rss = "%.2f MiB" % (kib / 1024.0) if kib else "?"
        print("| %s | %d | %s | %.4f | %s | %.4f | %.3f%s | %s |" % (
            title, n, ok, t, name, p, ratio,
            " (%.1fx faster)" % (1 / ratio) if ratio < 0.2 else "", rss))
    # The walk target: against the faster single-threaded peer.
    walk = [r for r in rows if r[0] == "walk *.txt" and r[4] in ("find -iname", "bfs -iname")]
    if walk:
        best = max(walk, key=lambda r: r[6])
        print("\nwalk *.txt against the faster of find and bfs (%s): ratio %.3f" %
              (best[4], best[6]))
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
