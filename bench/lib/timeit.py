#!/usr/bin/env python3
"""Runs a command and prints its times, each in seconds:

    wall cpu inside

- wall: from starting the process to its exit, as a user's shell sees it;
- cpu: its processor time (user plus system, child processes included);
- inside: the time "from a running program": what the process itself
  reports as the time from the command to its result. Our benchmark programs
  write it (they time the job from the call the window makes to the
  result); a standard tool is given bench/lib/inside.c (--preload NAME),
  which times it from the start of its own code to its exit, summed over
  every process named NAME (xargs may start several). "-" when nothing was
  reported.

So every peer and every one of ours can be timed the same way, both as
whole processes (wall) or both from a running program (inside).
Exits with the command's status."""
import os
import resource
import subprocess
import sys
import tempfile
import time


def children_cpu():
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime


args = sys.argv[1:]
preload = None
if args[:1] == ["--preload"]:
    preload = args[1]
    args = args[2:]

env = dict(os.environ)
fd, report = tempfile.mkstemp(prefix="corvel-inside-")
os.close(fd)
env["CORVEL_BENCH_INSIDE"] = report
if preload:
    shim = os.path.join(os.environ["CORVEL_BENCH_BIN"], "libbench_inside.so")
    env["LD_PRELOAD"] = shim

before = children_cpu()  # the interpreter may have run children of its own
start = time.perf_counter()
result = subprocess.run(args, stdout=subprocess.DEVNULL, env=env)
wall = time.perf_counter() - start
cpu = children_cpu() - before

inside = None
with open(report) as f:
    for line in f:
        name, _, seconds = line.strip().rpartition(" ")
        if preload is None or name == preload:
            inside = (inside or 0.0) + float(seconds)
os.unlink(report)
print(f"{wall:.4f} {cpu:.4f} {'-' if inside is None else f'{inside:.4f}'}")
sys.exit(result.returncode)
