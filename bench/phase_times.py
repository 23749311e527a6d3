#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Where the wall time of talvo runs goes: time spent in each of a set of functions, summed over
every talvo process that COMMAND starts.

Puts a uprobe on the entry and on the return of each function of talvo (perf probe, needs root),
records COMMAND with perf, removes the probes, and sums per function the time between entry and
return (the outermost call only, when a function calls itself or is reached twice on one stack).
The processes' own spans, exec to exit, come from the scheduler's events.

    /usr/bin/python3 bench/phase_times.py --talvo build-bench/src/app/talvo -- \\
        build-bench/bench/talvo_bench whole-run --corpus /tmp/corpus0 --words /tmp/words.txt --no-rg --no-unlink

The probes cost a few microseconds a call; the figures are a little above those of an unprobed run.
"""

import argparse
import collections
import os
import subprocess
import sys
import tempfile

GROUP = "talvo_phases"

# name shown, mangled symbol (or several: the first one the binary has), what it is
FUNCTIONS = [
    ("main", ("_ZN5talvo9talvoMainERK5QListI7QStringERKSt8functionIFiS4_EE", "_ZN5talvo9talvoMainERK5QListI7QStringE"),
     "the whole program after Qt's start"),
    ("startup", "_ZN5talvo12beginStartupERK5QListI7QStringE", "start-up: settings, word lists, check"),
    ("logon", "_ZN5talvo12LogonSessionERK7QString", "mail profile logon"),
    ("flag", "_ZN5talvo12takeFlagFileER7QStringS1_", "taking the directory's flag file"),
    ("takeBack", "_ZN5talvo14TakeBackClaimsER7QString", "ending claims left over (first batch)"),
    ("list", "_ZN5talvo8ScanPass11GetMessagesERK7QStringS3_", "listing one batch of the directory"),
    ("claim", "_ZN5talvo16ClaimListedFilesER7QString", "claiming the listed files"),
    ("release", "_ZN5talvo15ReleaseFlagFileER7QString", "letting go of the flag file"),
    ("search", "_ZN5talvo8ScanPass14SearchMessagesER7QString", "searching the claimed files, alerts included"),
    ("scanFile", "_ZNK5talvo11WordMatcher8scanFileERK7QString", "  the word search of one file"),
    ("examine", "_ZN5talvo8ScanPass7examineERK7QStringRS1_", "  one alert: load, parse, send"),
    ("load", "_ZN5talvo11loadMessageERK7QString", "    reading the file into text"),
    ("decode", ("_ZN5talvo13ParsedMessage11decodeBytesE14QByteArrayView", "_ZN5talvo13ParsedMessage6DecodeEiiRK7QString"),
     "    parsing it, attachments saved"),
    ("alert", "_ZN5talvo16SendAlertMessageER7QString", "    composing and sending the alert"),
    ("buildMime", ("_ZN5talvo11mailsupport14MessageBuilder5buildERKNS_12OutgoingMailERK9QDateTime",
                   "_ZN5talvo16buildMimeMessageERKNS_12OutgoingMailERK9QDateTime"), "      the MIME message"),
    ("encode", "_ZN5talvo11mailsupport10base64BodyERK10QByteArray", "        base64 of an attachment"),
    ("writeMsg", "_ZN5talvo12messagefiles19writeNewMessageFileERK7QStringRK10QByteArray",
     "      writing it into the outbox"),
    ("toCp1252", "_ZN5talvo8toCp1252E11QStringView", "(anywhere) text to Windows-1252 bytes"),
    ("fromCp1252", "_ZN5talvo10fromCp1252E14QByteArrayView", "(anywhere) Windows-1252 bytes to text"),
    ("withCrlf", "_ZN5talvo11mailsupport8withCrlfERK10QByteArray", "(anywhere) line ends to CRLF"),
    ("audited", "_ZN5talvo11MarkAuditedERK7QStringS2_", "  recording a file as audited"),
    ("cleanup", "_ZN5talvo8ScanPass7CleanUpER7QStringS2_", "deleting (or moving) the processed files"),
    ("report", "_ZN5talvo8ScanPass15reportDirectoryERK7QString", "report line, totals"),
    ("logoff", "_ZN5talvo13LogoffSessionEv", "mail profile logoff"),
    ("shutdown", "_ZN5talvo15ShutdownCleanUpEv", "the end of the program"),
]


def symbol_addresses(binary):
    out = subprocess.run(["nm", binary], capture_output=True, text=True, check=True).stdout
    addresses = {}
    for line in out.splitlines():
        parts = line.split()
        if len(parts) == 3 and parts[1] in "TtWw":
            addresses.setdefault(parts[2], int(parts[0], 16))
    return addresses


def add_probes(binary):
    addresses = symbol_addresses(binary)
    probed = []
    for name, symbols, _ in FUNCTIONS:
        found = [s for s in ((symbols,) if isinstance(symbols, str) else symbols) if s in addresses]
        if not found:
            print(f"no symbol for {name}; skipped", file=sys.stderr)
            continue
        address = hex(addresses[found[0]])
        for suffix, where in (("in", address), ("out", address + "%return")):
            subprocess.run(["perf", "probe", "-q", "-x", binary, "-a", f"{GROUP}:{name}_{suffix}={where}"],
                           check=True)
        probed.append(name)
    return probed


def remove_probes():
    subprocess.run(["perf", "probe", "-q", "-d", f"{GROUP}:*"], check=False)


def summarize(data):
    script = subprocess.run(["perf", "script", "-i", data, "-F", "comm,pid,time,event"], capture_output=True,
                            text=True, check=True).stdout
    total = collections.defaultdict(float)
    calls = collections.Counter()
    depth = collections.defaultdict(list)
    spans = {}
    for line in script.splitlines():
        parts = line.split()
        if len(parts) < 4:
            continue
        comm, pid, when, event = parts[0], parts[1], float(parts[2].rstrip(":")), parts[3].rstrip(":")
        if event == "sched:sched_process_exec":
            if comm == "talvo":
                spans[pid] = [when, None]
            continue
        if event == "sched:sched_process_exit":
            if pid in spans:
                spans[pid][1] = when
            continue
        if not event.startswith(GROUP + ":"):
            continue
        name = event.split(":", 1)[1]
        if name.endswith("_in"):
            depth[(pid, name[:-3])].append(when)
        else:
            name = name.split("_out")[0]
            stack = depth[(pid, name)]
            if stack:
                start = stack.pop()
                calls[name] += 1
                if not stack:
                    total[name] += when - start
    finished = [end - start for start, end in spans.values() if end is not None]
    whole = sum(finished)
    print(f"talvo processes: {len(finished)}, exec to exit summed: {whole:.3f} s")
    print(f"  {'(exec, loading, Qt start, exit)':34s} {whole - total['main']:8.3f} s {'':14s}"
          f" {100 * (whole - total['main']) / whole if whole else 0:5.1f} %")
    for name, _, what in FUNCTIONS:
        print(f"  {name:12s} {what:40s} {total[name]:8.3f} s {calls[name]:7d} calls"
              f" {100 * total[name] / whole if whole else 0:5.1f} %")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--talvo", required=True, help="the talvo executable that COMMAND runs")
    parser.add_argument("--keep", help="keep the perf data in this file")
    parser.add_argument("command", nargs=argparse.REMAINDER, help="-- COMMAND [ARG...]")
    args = parser.parse_args()
    command = args.command[1:] if args.command[:1] == ["--"] else args.command
    if not command:
        parser.error("no COMMAND")
    binary = os.path.realpath(args.talvo)
    if args.keep:
        data = args.keep
    else:
        handle, data = tempfile.mkstemp(prefix="talvo-phases-", suffix=".data")
        os.close(handle)
    remove_probes()
    try:
        add_probes(binary)
        status = subprocess.run(["perf", "record", "-q", "-o", data, "-e", f"{GROUP}:*",
                                 "-e", "sched:sched_process_exec", "-e", "sched:sched_process_exit", "--"] + command)
    finally:
        remove_probes()
    if status.returncode != 0:
        print(f"COMMAND ended with status {status.returncode}", file=sys.stderr)
    summarize(data)
    if not args.keep:
        os.unlink(data)
    return status.returncode


if __name__ == "__main__":
    sys.exit(main())
