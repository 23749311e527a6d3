#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Makes a corpus of archived message files for the benchmarks.

Each file is what the mail archive writes: a few bytes of binary record header, the 4-byte marker
"EwLs", then an RFC 5322 message. Sizes and MIME shapes follow a working mailbox: plain text,
multipart/alternative (text and HTML), and multipart/mixed with base64 attachments, a few of them
1-2 MB; the median file is about 20 KB. A chosen share of the files carries one to three of the
words (in Windows-1252 or UTF-8, in the case of the part's charset, in varied letter case), and a
small share are the program's own alerts carrying the signature line. The same seed gives the same
corpus byte for byte.

    /usr/bin/python3 bench/make_corpus.py --count 10000 --out /tmp/corpus --words-file /tmp/words.txt
"""

import argparse
import base64
import os
import random
import statistics
import sys

SIGNATURE = "Message auditing by Varnholt TALVO"

# The active words: a critical list and a profanity list as an administrator would keep them.
# Blanks around a word ask for the whole word.
WORDS = [
    "confidential", "salary", "password", " merger ", "acquisition", "layoff", " fired ", "insider trading",
    "lawsuit", "subpoena", "whistleblower", "bank account", "credit card", "social security", "trade secret",
    "do not forward", "embezzle", "bribe", "kickback", "off the books", "shred the", "private and personal",
    "résumé", "headhunter", "job offer", "competitor", "price fixing", " leak ", "source code", "blueprint",
    "Kündigung", "Gehaltsliste", "vertraulich", "Betriebsrat", "Abmahnung", " geheim ", "Überweisung",
    "Prämie", "Schwarzgeld", "Steuerfahndung", "damn it", "crappy", " idiot", "moron", "stupid", "sucks",
    "bastard", " jerk ", "hell no", "loser", "shut up", "screw you", "dumbass", "bloody", "bollocks",
    "wanker", "pissed", "bullshit", "what the hell", "go to hell",
]

VOCABULARY = """
the of and to in is was that for it as with be on not he by are this at from or had an they which you
were her all she there would their we him been has when who will more no if out so said what up its about
into than them can only other new some could time these two may then do first any my now such like our
over man me even most made after also did many before must through back years where much your way well
down should because each just those people how too little state good very make world still own see men
work long get here between both life being under never day same another know while last might us great
old year off come since against go came right used take three meeting report project budget quarter
review please attached thanks regards team schedule customer order invoice delivery shipment contract
draft update status agenda minutes office travel expense approval request support ticket issue release
version server backup network account manager director department sales marketing finance legal product
service quality plan forecast target revenue cost price discount offer proposal deadline tomorrow today
monday tuesday wednesday thursday friday morning afternoon call phone conference room lunch dinner
Besprechung Bericht Angebot Rechnung Lieferung Termin Kunde Auftrag Vertrag Entwurf Abteilung Leitung
bitte danke Grüße morgen heute Woche Monat Jahr Projekt Planung Umsatz Kosten Preis
""".split()

FIRST = ["Anna", "Ben", "Clara", "David", "Eva", "Frank", "Greta", "Hans", "Ines", "Jonas", "Karin", "Lukas",
         "Maria", "Nils", "Olga", "Paul", "Rita", "Stefan", "Tina", "Uwe"]
LAST = ["Adler", "Becker", "Fischer", "Hoffmann", "Klein", "Lange", "Meyer", "Neumann", "Richter", "Schmidt",
        "Schulz", "Wagner", "Weber", "Wolf", "Zimmermann"]
DOMAINS = ["example.com", "example.org", "mail.example.net", "corp.example.de", "partner.example.co.uk"]
ATTACHMENTS = [("application/pdf", "pdf"), ("image/jpeg", "jpg"), ("application/zip", "zip"),
               ("application/vnd.openxmlformats-officedocument.wordprocessingml.document", "docx"),
               ("image/png", "png")]


def vocabulary_without_words():
    """The filler vocabulary, minus anything that would spell one of the words by itself."""
    folded = [w.strip().lower() for w in WORDS]
    return [v for v in VOCABULARY if not any(w in v.lower() or v.lower() in w.split() for w in folded)]


class Generator:
    def __init__(self, rng, hit_rate, signature_rate):
        self.rng = rng
        self.hit_rate = hit_rate
        self.signature_rate = signature_rate
        self.vocab = vocabulary_without_words()

    def lognormal_size(self, median, sigma, low, high):
        return int(min(high, max(low, self.rng.lognormvariate(0, sigma) * median)))

    def person(self):
        first, last = self.rng.choice(FIRST), self.rng.choice(LAST)
        return f"{first} {last}", f"{first.lower()}.{last.lower()}@{self.rng.choice(DOMAINS)}"

    def text(self, size, planted):
        """Running text of about `size` characters in lines of 8 to 12 words, with the planted
        words put in at random places."""
        words = []
        length = 0
        while length < size:
            w = self.rng.choice(self.vocab)
            words.append(w)
            length += len(w) + 1
        for p in planted:
            words.insert(self.rng.randrange(len(words) + 1), p)
        lines = []
        i = 0
        while i < len(words):
            n = self.rng.randint(8, 12)
            lines.append(" ".join(words[i:i + n]))
            i += n
        paragraphs = []
        for j in range(0, len(lines), 6):
            paragraphs.append("\r\n".join(lines[j:j + 6]))
        return "\r\n\r\n".join(paragraphs) + "\r\n"

    def planted_words(self):
        if self.rng.random() >= self.hit_rate:
            return []
        picked = self.rng.sample(WORDS, self.rng.randint(1, 3))
        out = []
        for w in picked:
            style = self.rng.random()
            if style < 0.5:
                out.append(w)
            elif style < 0.75:
                out.append(w.upper())
            else:
                out.append(w.title())
        return out

    def headers(self, subject, content_type_lines):
        name, addr = self.person()
        to_name, to_addr = self.person()
        lines = []
        for hop in range(self.rng.randint(3, 8)):
            lines.append(
                f"Received: from mx{hop}.{self.rng.choice(DOMAINS)} (mx{hop}.{self.rng.choice(DOMAINS)} "
                f"[192.0.2.{self.rng.randint(1, 254)}])\r\n\tby gateway.example.com with ESMTPS id "
                f"{self.rng.getrandbits(64):016X}\r\n\tfor <{to_addr}>; Tue, 9 Jun 2026 "
                f"{self.rng.randint(0, 23):02d}:{self.rng.randint(0, 59):02d}:{self.rng.randint(0, 59):02d} +0200")
        if self.rng.random() < 0.6:
            sig = base64.b64encode(self.rng.randbytes(256)).decode()
            folded = "\r\n\t".join(sig[k:k + 72] for k in range(0, len(sig), 72))
            lines.append(f"DKIM-Signature: v=1; a=rsa-sha256; c=relaxed/relaxed; d=example.com; s=sel1;\r\n"
                         f"\th=from:to:subject:date:message-id; bh={base64.b64encode(self.rng.randbytes(32)).decode()};\r\n"
                         f"\tb={folded}")
        lines += [
            f"From: {name} <{addr}>",
            f"To: {to_name} <{to_addr}>",
            f"Subject: {subject}",
            "Date: Tue, 9 Jun 2026 10:15:00 +0200",
            f"Message-ID: <{self.rng.getrandbits(96):024x}@{self.rng.choice(DOMAINS)}>",
            "MIME-Version: 1.0",
        ]
        lines += content_type_lines
        return "\r\n".join(lines) + "\r\n\r\n"

    def text_part(self, size, planted):
        """A text/plain part (headers and body) in UTF-8 or Windows-1252."""
        charset = "utf-8" if self.rng.random() < 0.7 else "windows-1252"
        body = self.text(size, planted)
        return (f"Content-Type: text/plain; charset={charset}\r\nContent-Transfer-Encoding: 8bit\r\n\r\n"
                .encode() + body.encode(charset, errors="replace"))

    def html_part(self, size, planted):
        body = self.text(size, planted)
        html = "<html><body>\r\n" + "".join(f"<p>{p}</p>\r\n" for p in body.split("\r\n\r\n")) + "</body></html>\r\n"
        return b"Content-Type: text/html; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n" + html.encode()

    def attachment(self, size):
        mime, ext = self.rng.choice(ATTACHMENTS)
        data = base64.b64encode(self.rng.randbytes(size)).decode()
        body = "\r\n".join(data[k:k + 76] for k in range(0, len(data), 76))
        return (f"Content-Type: {mime}; name=\"file{self.rng.randint(1, 999)}.{ext}\"\r\n"
                f"Content-Disposition: attachment; filename=\"file{self.rng.randint(1, 999)}.{ext}\"\r\n"
                f"Content-Transfer-Encoding: base64\r\n\r\n{body}\r\n").encode()

    def multipart(self, subtype, parts):
        boundary = f"----=_Part_{self.rng.getrandbits(64):x}"
        out = b""
        for p in parts:
            out += f"--{boundary}\r\n".encode() + p + b"\r\n"
        out += f"--{boundary}--\r\n".encode()
        return [f"Content-Type: multipart/{subtype};", f"\tboundary=\"{boundary}\""], out

    def message(self):
        planted = self.planted_words()
        in_subject = [p for p in planted if self.rng.random() < 0.2]
        in_body = [p for p in planted if p not in in_subject]
        subject = " ".join(self.rng.choices(self.vocab, k=self.rng.randint(2, 7)) + in_subject)
        if any(ord(c) > 127 for c in subject):
            subject = "=?UTF-8?B?" + base64.b64encode(subject.encode()).decode() + "?="
        if self.rng.random() < self.signature_rate:
            in_body.append("\r\n\r\n" + SIGNATURE + "\r\n")
        shape = self.rng.random()
        text_size = self.lognormal_size(9000, 0.9, 200, 200_000)
        if shape < 0.45:
            part = self.text_part(text_size, in_body)
            head, _, body = part.partition(b"\r\n\r\n")
            return self.headers(subject, head.decode().split("\r\n")).encode() + body
        if shape < 0.75:
            ct, body = self.multipart("alternative", [self.text_part(text_size, in_body),
                                                      self.html_part(text_size, in_body)])
            return self.headers(subject, ct).encode() + body
        parts = [self.text_part(text_size // 2, in_body)]
        for _ in range(self.rng.choice([1, 1, 1, 2, 3])):
            parts.append(self.attachment(self.lognormal_size(25_000, 1.3, 500, 400_000)))
        if self.rng.random() < 0.06:  # about 1.5% of all messages: one large attachment of 1-2 MB
            parts.append(self.attachment(self.rng.randint(1_000_000, 2_000_000)))
        ct, body = self.multipart("mixed", parts)
        return self.headers(subject, ct).encode() + body

    def archived_file(self):
        header = self.rng.randbytes(self.rng.randint(32, 256))
        return header + b"EwLs" + self.message()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--count", type=int, default=10000, help="number of files (10000)")
    parser.add_argument("--out", required=True, help="output directory (created; existing files are replaced)")
    parser.add_argument("--hit-rate", type=float, default=0.05,
                        help="share of files that carry one to three of the words (0.05)")
    parser.add_argument("--signature-rate", type=float, default=0.01,
                        help="share of files that carry the signature line (0.01)")
    parser.add_argument("--words-file", help="write the words here, one a line, UTF-8")
    parser.add_argument("--seed", type=int, default=1, help="random seed (1)")
    args = parser.parse_args()

    os.makedirs(args.out, exist_ok=True)
    gen = Generator(random.Random(args.seed), args.hit_rate, args.signature_rate)
    sizes = []
    for i in range(args.count):
        data = gen.archived_file()
        with open(os.path.join(args.out, f"m{i:06d}.arc"), "wb") as f:
            f.write(data)
        sizes.append(len(data))
    if args.words_file:
        with open(args.words_file, "w", encoding="utf-8") as f:
            f.write("".join(w + "\n" for w in WORDS))
    sizes.sort()
    total = sum(sizes)
    print(f"{args.count} files in {args.out}: {total / 1e6:.1f} MB, median {statistics.median(sizes) / 1e3:.1f} KB, "
          f"90th percentile {sizes[int(0.9 * (len(sizes) - 1))] / 1e3:.1f} KB, largest {sizes[-1] / 1e6:.2f} MB, "
          f"{sum(1 for s in sizes if s >= 1_000_000)} of 1 MB or more", file=sys.stderr)


if __name__ == "__main__":
    main()
