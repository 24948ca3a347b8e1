#!/usr/bin/env python3
"""Alternating rounds of a few commands: the median wall time of each, and its range.

    bench/alternate.py --rounds 11 \\
        'walk 4c::taskset -c 0-3 build-bench/tavorn -n -p /tmp/tree *.TEX' \\
        'floor -j4 4c::taskset -c 0-3 build-bench/floor -j 4 /tmp/tree' \\
        'RA=1 4c::TAVORN_READAHEAD=1 taskset -c 0-3 build-bench/tavorn -n -p /tmp/tree *.TEX'

Each argument is NAME::COMMAND, split by the shell's rules; leading VAR=VALUE words set
the environment of that command.  Every command runs once untimed (warm caches), then
round after round, each round starting one command later, with its output thrown away.
"""
import argparse
import os
import shlex
import statistics
import subprocess
import time


def parse(spec):
    name, _, command = spec.partition("::")
    words = shlex.split(command)
    env = {}
    while words and "=" in words[0] and not words[0].startswith("="):
        key, _, value = words.pop(0).partition("=")
        env[key] = value
    return name, words, env


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--rounds", type=int, default=11)
    ap.add_argument("commands", nargs="+", metavar="NAME::COMMAND")
    args = ap.parse_args()
    commands = [parse(spec) for spec in args.commands]
    times = {name: [] for name, _, _ in commands}
    with open(os.devnull, "w") as null:
        def run(words, env):
            began = time.perf_counter()
            subprocess.run(words, stdout=null, stderr=null, env={**os.environ, **env})
            return (time.perf_counter() - began) * 1000

        for _, words, env in commands:
            run(words, env)
        for r in range(args.rounds):
            turn = commands[r % len(commands):] + commands[:r % len(commands)]
            for name, words, env in turn:
                times[name].append(run(words, env))
    width = max(len(name) for name in times)
    for name, _, _ in commands:
        t = sorted(times[name])
        print("%-*s  %8.1f ms  [%.1f-%.1f]" % (width, name, statistics.median(t), t[0], t[-1]))


if __name__ == "__main__":
    main()
