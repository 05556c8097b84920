#!/usr/bin/env python3
"""Checks that a copy or a moved item equals its source, entry by entry:
type, permission bits, owner, size, modification and access times (to the
nanosecond), the text of links, and the contents of files.

    same_tree.py record SOURCE LIST     writes what SOURCE holds to LIST
    same_tree.py check LIST RESULT      compares RESULT with LIST; prints
                                        the first differences and exits 1

A record is taken once, after a warm-up run has read the source (reading a
file may set its access time once), so that a moved source can be checked
after it is gone."""
import hashlib
import json
import os
import stat
import sys


def describe(path):
    st = os.lstat(path)
    row = {
        "type": stat.S_IFMT(st.st_mode),
        "mode": stat.S_IMODE(st.st_mode),
        "owner": [st.st_uid, st.st_gid],
        "mtime": st.st_mtime_ns,
        "atime": st.st_atime_ns,
    }
    if stat.S_ISLNK(st.st_mode):
        row["link"] = os.readlink(path)
    elif stat.S_ISREG(st.st_mode):
        row["size"] = st.st_size
        digest = hashlib.blake2b(digest_size=16)
        with open(path, "rb", buffering=0) as f:
            while chunk := f.read(1 << 20):
                digest.update(chunk)
        row["data"] = digest.hexdigest()
    return row


def record(top):
    rows = {}

    def walk(path, rel):
        rows[rel] = describe(path)
        if stat.S_ISDIR(rows[rel]["type"]):
            for entry in os.scandir(path):
                walk(entry.path, f"{rel}/{entry.name}" if rel else entry.name)

    walk(top, "")
    return rows


def main():
    if len(sys.argv) == 4 and sys.argv[1] == "record":
        with open(sys.argv[3], "w") as out:
            json.dump(record(sys.argv[2]), out)
        return 0
    if len(sys.argv) == 4 and sys.argv[1] == "check":
        with open(sys.argv[2]) as f:
            expected = json.load(f)
        found = record(sys.argv[3])
        problems = []
        for rel in sorted(set(expected) | set(found)):
            a, b = expected.get(rel), found.get(rel)
            name = rel or "(the item itself)"
            if a is None:
                problems.append(f"{name}: not in the source")
            elif b is None:
                problems.append(f"{name}: missing")
            else:
                for key in a:
                    if a[key] != b.get(key):
                        problems.append(f"{name}: {key} {b.get(key)} where the source has {a[key]}")
        if problems:
            print(f"{sys.argv[3]} differs from its source in {len(problems)} ways:", file=sys.stderr)
            for line in problems[:10]:
                print("  " + line, file=sys.stderr)
            return 1
        return 0
    print(__doc__, file=sys.stderr)
    return 2


sys.exit(main())
