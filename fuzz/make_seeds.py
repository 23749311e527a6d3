#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Writes the seed corpus of every fuzz target into OUT/<target>/.

The seeds are the fixtures of the tests: the inputs kept for the target in tests/data/fuzz, the
mail files under tests/data/mail and the texts that the tests write inline (C++ string literals,
adjacent ones joined), sorted by what they look like: a mail message, a profiles.ini, an address
book, a settings store. Word list seeds are records built
from the words the tests search for."""

import hashlib
import pathlib
import re
import struct
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
SIGNATURE = b"Message auditing by Varnholt TALVO"

LITERAL = re.compile(
    r'(?:u8|L|u|U)?R"(?P<delim>[^()\\\s]{0,16})\((?P<raw>.*?)\)(?P=delim)"'  # raw string
    r'|"(?P<text>(?:[^"\\\n]|\\.)*)"',                                     # ordinary string
    re.S)
ESCAPES = {"n": b"\n", "r": b"\r", "t": b"\t", "0": b"\0", '"': b'"', "'": b"'", "\\": b"\\", "?": b"?",
           "a": b"\a", "b": b"\b", "f": b"\f", "v": b"\v"}


def unescape(text):
    out = bytearray()
    i = 0
    while i < len(text):
        c = text[i]
        if c != "\\" or i + 1 == len(text):
            out += c.encode("utf-8")
            i += 1
            continue
        e = text[i + 1]
        if e == "x":
            m = re.match(r"[0-9A-Fa-f]{1,2}", text[i + 2:])
            out.append(int(m.group(0), 16) if m else 0)
            i += 2 + (len(m.group(0)) if m else 0)
        elif e in "01234567":
            m = re.match(r"[0-7]{1,3}", text[i + 1:])
            out.append(int(m.group(0), 8) & 0xFF)
            i += 1 + len(m.group(0))
        else:
            out += ESCAPES.get(e, e.encode("utf-8"))
            i += 2
    return bytes(out)


def literals(source):
    """The string literals of a C++ source, adjacent literals joined into one."""
    result, current, last_end = [], None, None
    for m in LITERAL.finditer(source):
        value = m.group("raw").encode("utf-8") if m.group("raw") is not None else unescape(m.group("text"))
        between = source[last_end:m.start()] if last_end is not None else None
        if current is not None and between is not None and between.strip() in ("", "+"):
            current += value
        else:
            if current is not None:
                result.append(current)
            current = value
        last_end = m.end()
    if current is not None:
        result.append(current)
    return result


def kind(text):
    if re.search(rb"^\[HKEY_", text, re.M) or b"TALVO-Options" in text and b"=" in text:
        return "fuzz_settings_store"
    if re.search(rb"^\[[^\]\n]+\]", text, re.M) and re.search(rb"(?im)^\s*transport\s*=", text):
        return "fuzz_profiles"
    if re.search(rb"(?im)^(from|to|subject|content-type|mime-version|received|message-id):", text) and b"\n" in text:
        return "fuzz_message_alert"
    if re.search(rb"<[^<>\s]+@[^<>\s]+>", text) and b"\n" in text:
        return "fuzz_address_book"
    return None


def record(word, number=1, owner=b"Legal", active=True, forward=b""):
    """One word list record: Word 50, Number 2, Owner 72, Active 2, Forward 128 bytes."""
    return (word.replace(b" ", b"\xff")[:50].ljust(50, b" ") + struct.pack("<h", number) + owner[:72].ljust(72, b" ") +
            struct.pack("<H", 0xFFFF if active else 0) + forward[:128].ljust(128, b" "))


def main(out):
    seeds = {name: set() for name in ("fuzz_message_alert", "fuzz_word_lists", "fuzz_settings_store",
                                      "fuzz_profiles", "fuzz_address_book", "fuzz_word_matcher")}
    for path in sorted((ROOT / "tests" / "data" / "mail").rglob("*")):
        if path.is_file() and path.suffix in (".eml", ".msg"):
            seeds["fuzz_message_alert"].add(path.read_bytes())
    for name in seeds:
        for path in sorted((ROOT / "tests" / "data" / "fuzz" / name).glob("*")):
            seeds[name].add(path.read_bytes())
    for path in sorted((ROOT / "tests").rglob("*.cpp")):
        for text in literals(path.read_text(encoding="utf-8", errors="replace")):
            target = kind(text)
            if target and len(text) >= 8:
                seeds[target].add(text)

    # Address books: every address line the tests use, and a profile's book with a name to look up.
    seeds["fuzz_address_book"] |= {b"Audit Team\n" + t for t in set(seeds["fuzz_address_book"])}
    seeds["fuzz_address_book"].add(b"legal\nLegal Team <legal@example.org>\n# comment\nlegal@example.net\n")

    # A whole store as the program writes it, and one edited by hand.
    section = b"[HKEY_LOCAL_MACHINE\\Software\\Varnholt Group, Inc.\\Varnholt TALVO 1.0\\TALVO-Options]\n"
    seeds["fuzz_settings_store"].add(
        section + b"MessageBody=This message was found to have a Critical Word in it.\nMessageForwardTo=audit@example.org\n"
        b"ProfileName=Local Outbox\nMessageSubject=TALVO Found a Word: %W sent by %F to %T\n"
        b"InboundEmailDirectory=/srv/mail/in/\nShowQuickStart=1\nScanInterval=600\nEnableProgressIndicator=False\n"
        b"RunContinuous=False\nMove=True\nForwardAttachments=True\nSendLogEvents=True\n"
        b"TotalNumberOfMessagesProcessed=2147483647\nTotalNumberOfWordsFound=12\nClaimTimeout=3600\nWizardStatus=1\n")
    seeds["fuzz_settings_store"].add(
        b"; edited by hand\r\n" + section.replace(b"\n", b"\r\n") +
        b"ScanInterval = 2.5\r\nMove = true\r\nscaninterval=-1\r\nUnknown=\"quoted, value\"\r\n[General]\r\nx=1\r\n")

    words = [b"merger", b"Lunch", b"secret plan", b"caf\xe9", b"\x80uro", b"quarterly", b" tree "]
    for i in range(len(words)):
        critical = b"".join(record(w, n + 1) for n, w in enumerate(words[: i + 1]))
        profanity = record(words[-1 - i], 1, active=bool(i % 2))
        for body in (critical, critical + b"x" * 100):
            split = struct.pack("<H", len(body))
            seeds["fuzz_word_lists"].add(split + body + profanity)

    messages = sorted(seeds["fuzz_message_alert"], key=len)[:40]
    for flags in (0, 1, 14, 255):
        for word_set in ([b"merger", b"lunch"], [b"caf\xc3\xa9", b"\xe2\x82\xacuro"], [b"secret plan", b" tree ", b""]):
            for hay in messages[:12] + [SIGNATURE + b"\r\n", b"a MERGER of Lunch caf\xe9 \x80uro"]:
                seeds["fuzz_word_matcher"].add(bytes([flags]) + b"\n".join(word_set) + b"\0" + hay)

    for name, items in seeds.items():
        folder = pathlib.Path(out) / name
        folder.mkdir(parents=True, exist_ok=True)
        for item in items:
            (folder / hashlib.sha1(item).hexdigest()).write_bytes(item)
        print(f"{name}: {len(items)} seeds")


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit("usage: make_seeds.py OUT")
    main(sys.argv[1])
