#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Compares the alerts of two runs: the .eml files of two outbox folders, taken in the order they
were written (the counter at the end of each name), must be the same byte for byte once the parts
that differ from run to run are masked: the Date and Message-Id header lines and every MIME
boundary (in its Content-Type parameter and in the delimiter lines).

    /usr/bin/python3 bench/compare_alerts.py BEFORE/outbox AFTER/outbox

Exit status 0 when every alert matches, 1 otherwise (the first differences are shown).
"""

import argparse
import hashlib
import os
import re
import sys

BOUNDARY = re.compile(rb'boundary="([^"]+)"', re.IGNORECASE)
DATE = re.compile(rb"^Date: [^\r\n]*\r\n", re.MULTILINE)
MESSAGE_ID = re.compile(rb"^Message-Id: [^\r\n]*\r\n", re.MULTILINE | re.IGNORECASE)


def alerts(folder):
    names = [n for n in os.listdir(folder) if n.endswith(".eml")]
    # yyyyMMdd-hhmmss-zzz-pid-counter.eml: one run writes them in the order of its counter
    return [os.path.join(folder, n) for n in sorted(names, key=lambda n: (n.split("-")[3], n.split("-")[4]))]


def masked(data):
    head_end = data.find(b"\r\n\r\n")
    head, body = (data, b"") if head_end < 0 else (data[:head_end + 2], data[head_end + 2:])
    head = DATE.sub(b"Date: (masked)\r\n", head, count=1)
    head = MESSAGE_ID.sub(b"Message-Id: (masked)\r\n", head, count=1)
    data = head + body
    # The top-level boundary and those of nested multiparts, longest first so that none masks
    # part of another.
    for n, boundary in enumerate(sorted(set(BOUNDARY.findall(data)), key=len, reverse=True)):
        data = data.replace(boundary, b"(boundary %d)" % n)
    return data


def first_difference(a, b):
    n = next((i for i, (x, y) in enumerate(zip(a, b)) if x != y), min(len(a), len(b)))
    return n, a[max(0, n - 80):n + 80], b[max(0, n - 80):n + 80]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("before")
    parser.add_argument("after")
    parser.add_argument("--show", type=int, default=3, help="differences to show (3)")
    args = parser.parse_args()
    before, after = alerts(args.before), alerts(args.after)
    print(f"{len(before)} alerts in {args.before}, {len(after)} in {args.after}")
    same = 0
    shown = 0
    total = 0
    for a, b in zip(before, after):
        with open(a, "rb") as f:
            x = masked(f.read())
        with open(b, "rb") as f:
            y = masked(f.read())
        total += len(y)
        if x == y:
            same += 1
            continue
        if shown < args.show:
            shown += 1
            at, ex, ey = first_difference(x, y)
            print(f"differ: {os.path.basename(a)} / {os.path.basename(b)} at byte {at}:\n  {ex!r}\n  {ey!r}")
    print(f"{same} of {min(len(before), len(after))} alerts the same once masked ({total / 1e6:.1f} MB compared)")
    if before and after:
        digest = hashlib.sha256()
        for b in after:
            with open(b, "rb") as f:
                digest.update(masked(f.read()))
        print(f"masked sha256 of the second set: {digest.hexdigest()}")
    return 0 if same == len(before) == len(after) else 1


if __name__ == "__main__":
    sys.exit(main())
