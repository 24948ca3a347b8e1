#!/usr/bin/env python3
"""Checks that the #include graph of the sources runs one way, down.

Folders: every edge between two folders must be one the layering allows (app/ on top;
walk/ uses archive/; both use output/ and state/; output/ uses the port
platform/Platform.h; a host, platform/posix/ or platform/windows/, uses the port it
implements and names/ only; names/ uses nothing).  Files: a unit is a header and the
source of the same name; the graph of units has no cycle.  The tests, the benchmark and
the fuzz targets stand outside the layers and are not checked.  Exit 1 with every
offending edge or cycle named, 0 otherwise.
"""
import os
import re
import subprocess
import sys

# The folders each folder may include, besides itself.
ALLOWED = {
    "app": {"walk", "archive", "output", "state", "port", "names"},
    "walk": {"archive", "output", "state", "port", "names"},
    "archive": {"output", "state", "port", "names"},
    "output": {"state", "port", "names"},
    "state": {"names"},
    "port": {"names"},
    "platform/posix": {"port", "names"},
    "platform/windows": {"port", "names"},
    "names": set(),
}
LAYERED = ("app/", "walk/", "archive/", "output/", "state/", "platform/", "names/")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def folder_of(path):
    parts = path.split("/")
    if parts[0] == "platform":
        # The port is what lies in platform/ itself; a host is a folder below it.
        return "port" if len(parts) == 2 else "platform/" + parts[1]
    return parts[0]


def unit_of(path):
    return os.path.splitext(path)[0]


def main():
    top = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    files = subprocess.run(["git", "ls-files", "--cached", "--others", "--exclude-standard", "*.h", "*.cpp"], cwd=top, check=True,
                           capture_output=True, text=True).stdout.split()
    files = [f for f in files if f.startswith(LAYERED)]
    known = set(files)
    faults = []
    units = {}
    for source in files:
        with open(os.path.join(top, source), encoding="utf-8") as f:
            text = f.read()
        here = folder_of(source)
        if here not in ALLOWED:
            faults.append(f"{source}: in no layer this check knows")
            continue
        for target in INCLUDE.findall(text):
            if target not in known:
                faults.append(f"{source}: includes {target}, which is no source of the layers")
                continue
            there = folder_of(target)
            if there != here and there not in ALLOWED[here]:
                faults.append(f"{source} -> {target}: {here}/ may not include {there}/")
            a, b = unit_of(source), unit_of(target)
            if a != b:
                units.setdefault(a, set()).add(b)
    # Cycles among units, by a depth-first search that names the path of each.
    state = {}
    stack = []

    def visit(unit):
        state[unit] = 1
        stack.append(unit)
        for nxt in sorted(units.get(unit, ())):
            if state.get(nxt) == 1:
                cycle = stack[stack.index(nxt):] + [nxt]
                faults.append("cycle: " + " -> ".join(cycle))
            elif nxt not in state:
                visit(nxt)
        stack.pop()
        state[unit] = 2

    for unit in sorted(units):
        if unit not in state:
            visit(unit)
    for fault in faults:
        print(fault, file=sys.stderr)
    if not faults:
        print(f"includes: {len(files)} files, every edge down, no cycle")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
