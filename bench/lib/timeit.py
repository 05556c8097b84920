#!/usr/bin/env python3
"""Runs a command and prints its wall-clock seconds and its processor
seconds (user plus system, its child processes included), so that our
program and the standard tools are timed the same way, as whole processes.
Exits with the command's status."""
import resource
import subprocess
import sys
import time

def children_cpu():
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime


before = children_cpu()  # the interpreter may have run children of its own
start = time.perf_counter()
result = subprocess.run(sys.argv[1:], stdout=subprocess.DEVNULL)
wall = time.perf_counter() - start
print(f"{wall:.4f} {children_cpu() - before:.4f}")
sys.exit(result.returncode)
