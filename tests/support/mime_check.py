# SPDX-License-Identifier: GPL-3.0-or-later
"""Reads mail files with Python's standard MIME parser (email, policy=default) and reports defects.

Run with /usr/bin/python3. For each file given, prints one line per part:
  <file> <index> <content-type> <content-transfer-encoding> <defects>
and, for a message/* part, the bytes of the attached message are written to <file>.part<index>
so that a test can compare them with what was attached. Exits 1 when any part of any file has a
defect, or a file cannot be read; 0 otherwise.
"""

import email
import email.policy
import sys


def main(paths):
    failed = False
    for path in paths:
        try:
            with open(path, "rb") as f:
                message = email.message_from_binary_file(f, policy=email.policy.default)
        except OSError as e:
            print(f"{path} cannot be read: {e}", file=sys.stderr)
            failed = True
            continue
        for index, part in enumerate(message.walk()):
            defects = [type(d).__name__ for d in part.defects]
            # Header values carry their own defects (a malformed address, say).
            for name, value in part.items():
                defects += [f"{name}:{type(d).__name__}" for d in getattr(value, "defects", ())]
            encoding = part.get("Content-Transfer-Encoding", "-")
            print(f"{path} {index} {part.get_content_type()} {encoding} {','.join(defects) or 'ok'}")
            if defects:
                failed = True
            if part.get_content_maintype() == "message" and part.is_multipart():
                attached = part.get_payload(0)
                with open(f"{path}.part{index}", "wb") as out:
                    out.write(attached.as_bytes(policy=email.policy.SMTP))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
