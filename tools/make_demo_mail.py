#!/usr/bin/python3
"""Writes a few archived messages for the demo: gateway bytes, the marker "EwLs", then the mail.

make_demo_mail.py ARCHIVE   writes ARCHIVE/in/*.msg and ARCHIVE/out/*.msg
"""
import base64
import os
import sys

HEADER = b"\x00\x01IMS-ARCHIVE\x00\x07"


def archived(path, message):
    with open(path, "wb") as f:
        f.write(HEADER + b"EwLs" + message.replace(b"\n", b"\r\n"))


def main():
    root = sys.argv[1]
    inbound = os.path.join(root, "in")
    outbound = os.path.join(root, "out")
    archived(os.path.join(inbound, "0001.msg"), b"""From: Alice Example <alice@example.org>
To: Bob <bob@example.com>
Subject: Lunch on Friday
Date: Mon, 7 Dec 2026 10:15:00 +0100
Message-ID: <lunch@example.org>

Shall we meet at noon?
""")
    attachment = base64.encodebytes(bytes(range(256)) * 8)
    archived(os.path.join(inbound, "0002.msg"), b"""From: Carol <carol@example.org>
To: Board <board@example.com>
Cc: Dave <dave@example.com>
Subject: Draft terms
Date: Mon, 7 Dec 2026 11:02:00 +0100
Message-ID: <terms@example.org>
MIME-Version: 1.0
Content-Type: multipart/mixed; boundary="demo-boundary"

--demo-boundary
Content-Type: text/plain; charset=utf-8

Attached are the draft terms of the merger we discussed. Strictly confidential.
--demo-boundary
Content-Type: application/pdf; name="terms.pdf"
Content-Disposition: attachment; filename="terms.pdf"
Content-Transfer-Encoding: base64

""" + attachment + b"""--demo-boundary--
""")
    archived(os.path.join(outbound, "0003.msg"), b"""From: TALVO <talvo@example.org>
To: legal@example.org
Subject: TALVO Found a Word: confidential
Date: Mon, 7 Dec 2026 11:03:00 +0100
Message-ID: <alert@example.org>

Word found: confidential

Message auditing by Varnholt TALVO
""")
    archived(os.path.join(outbound, "0004.msg"), b"""From: Bob <bob@example.com>
To: Alice Example <alice@example.org>
Subject: Re: Lunch on Friday
Date: Mon, 7 Dec 2026 12:30:00 +0100
Message-ID: <re-lunch@example.com>

Noon is fine. Keep this confidential, it is a surprise party.
""")


if __name__ == "__main__":
    main()
