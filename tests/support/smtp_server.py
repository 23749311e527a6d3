# SPDX-License-Identifier: GPL-3.0-or-later
"""A real SMTP server on a loopback port for the mail tests.

Run with Debian's /usr/bin/python3 (python3-aiosmtpd). It listens on 127.0.0.1, on the port
given (0: any free port), prints "PORT <number>" on stdout once it accepts connections, and
serves until it is killed. Every accepted message is written to the spool folder as
NNNN.eml (the DATA bytes exactly as received) beside NNNN.env (the envelope and session facts),
both complete before the server answers 250.

  --security plain|starttls|tls   no TLS; STARTTLS offered and required; implicit TLS
  --cert FILE --key FILE          the server's certificate chain and key (starttls, tls)
  --user NAME --password TEXT     AUTH LOGIN/PLAIN required with these credentials
  --reject CODE:ADDRESS           answer RCPT TO:<ADDRESS> with CODE (repeatable)
  --spool DIR                     where received messages go
"""

import argparse
import asyncio
import os
import ssl
import sys

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword


class Spool:
    def __init__(self, directory, rejections):
        self.directory = directory
        self.rejections = rejections
        self.count = 0

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        code = self.rejections.get(address.lower())
        if code is not None:
            return f"{code} refused by the test server: {address}"
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        self.count += 1
        base = os.path.join(self.directory, f"{self.count:04d}")
        facts = [
            f"from: {envelope.mail_from}",
            *[f"to: {rcpt}" for rcpt in envelope.rcpt_tos],
            f"tls: {'yes' if server.transport.get_extra_info('ssl_object') else 'no'}",
            f"user: {session.auth_data.login.decode() if isinstance(session.auth_data, LoginPassword) else ''}",
        ]
        write_atomically(base + ".eml", envelope.original_content)
        write_atomically(base + ".env", ("\n".join(facts) + "\n").encode())
        return "250 Message accepted for delivery"


def write_atomically(path, data):
    temporary = path + ".part"
    with open(temporary, "wb") as f:
        f.write(data)
        f.flush()
        os.fsync(f.fileno())
    os.replace(temporary, path)


def make_authenticator(user, password):
    def authenticate(server, session, envelope, mechanism, auth_data):
        ok = (isinstance(auth_data, LoginPassword)
              and auth_data.login.decode() == user
              and auth_data.password.decode() == password)
        # handled=False: the server itself answers 235 or 535.
        return AuthResult(success=ok, handled=False, auth_data=auth_data if ok else None)
    return authenticate


async def serve(args):
    rejections = {}
    for item in args.reject:
        code, _, address = item.partition(":")
        rejections[address.lower()] = int(code)
    handler = Spool(args.spool, rejections)

    context = None
    if args.security != "plain":
        context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        context.load_cert_chain(args.cert, args.key)

    options = dict(hostname="smtp.test", data_size_limit=None)
    if args.security == "starttls":
        options.update(tls_context=context, require_starttls=True)
    if args.user is not None:
        options.update(auth_required=True,
                       # The server only knows of TLS that began with STARTTLS; with
                       # implicit TLS every connection is encrypted anyway.
                       auth_require_tls=args.security == "starttls",
                       authenticator=make_authenticator(args.user, args.password or ""))

    loop = asyncio.get_running_loop()
    server = await loop.create_server(
        lambda: SMTP(handler, loop=loop, **options),
        host="127.0.0.1", port=args.port,
        ssl=context if args.security == "tls" else None)
    port = server.sockets[0].getsockname()[1]
    print(f"PORT {port}", flush=True)
    async with server:
        await server.serve_forever()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--security", choices=["plain", "starttls", "tls"], default="plain")
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--user")
    parser.add_argument("--password")
    parser.add_argument("--reject", action="append", default=[])
    parser.add_argument("--spool", required=True)
    parser.add_argument("--port", type=int, default=0)
    args = parser.parse_args()
    try:
        asyncio.run(serve(args))
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    sys.exit(main())
