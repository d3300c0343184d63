#!/usr/bin/python3
"""A small SMTP server for the notice mail tests.

Listens on 127.0.0.1 at a free port and prints the port on the first line of
standard output. Each accepted message is written to the output folder as
N.eml (the raw bytes) and N.json (envelope, TLS, login and SASL mechanism). Runs until its
standard input is closed or it is killed.

Options:
  --out DIR              where messages are written (required)
  --cert FILE --key FILE offer STARTTLS with this certificate
  --auth                 require AUTH (user "notice", password "s3cret-pw")
  --mechanisms LIST      comma-separated SASL mechanisms offered (LOGIN,PLAIN;
                         CRAM-MD5 only when named)
  --refuse-sender ADDR   answer MAIL FROM:<ADDR> with 550
"""

import argparse
import hmac
import json
import os
import socket
import ssl
import sys

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import AuthResult, LoginPassword

USER = b"notice"
PASSWORD = b"s3cret-pw"
ALL_MECHANISMS = {"LOGIN", "PLAIN", "CRAM-MD5"}


class Recorder:
    def __init__(self, out, refuse):
        self.out = out
        self.refuse = refuse
        self.count = 0

    async def auth_CRAM__MD5(self, server, args):
        challenge = b"<1896.697170952@kova.test>"
        response = await server.challenge_auth(challenge)
        if not isinstance(response, bytes) or b" " not in response:
            return AuthResult(success=False, handled=False)
        user, digest = response.split(b" ", 1)
        expected = hmac.new(PASSWORD, challenge, "md5").hexdigest().encode()
        ok = user == USER and hmac.compare_digest(digest, expected)
        server.session.kova_mechanism = "CRAM-MD5"
        return AuthResult(success=ok, handled=False, auth_data=LoginPassword(user, b"") if ok else None)

    async def handle_MAIL(self, server, session, envelope, address, mail_options):
        if self.refuse and address.lower() == self.refuse.lower():
            return "550 5.7.1 sender refused"
        envelope.mail_from = address
        envelope.mail_options.extend(mail_options)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        self.count += 1
        base = os.path.join(self.out, str(self.count))
        with open(base + ".eml", "wb") as f:
            f.write(envelope.original_content or envelope.content)
        info = {
            "mail_from": envelope.mail_from,
            "rcpt_tos": envelope.rcpt_tos,
            "tls": session.ssl is not None,
            "login": session.auth_data.login.decode() if isinstance(session.auth_data, LoginPassword) else None,
            "mechanism": getattr(session, "kova_mechanism", None),
        }
        # The JSON file appears last and whole: a reader that sees it finds both.
        with open(base + ".tmp", "w") as f:
            json.dump(info, f)
        os.rename(base + ".tmp", base + ".json")
        return "250 Message accepted"


def authenticate(server, session, envelope, mechanism, auth_data):
    ok = isinstance(auth_data, LoginPassword) and auth_data.login == USER and auth_data.password == PASSWORD
    session.kova_mechanism = mechanism
    return AuthResult(success=ok, auth_data=auth_data if ok else None)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--out", required=True)
    p.add_argument("--cert")
    p.add_argument("--key")
    p.add_argument("--auth", action="store_true")
    p.add_argument("--mechanisms", default="LOGIN,PLAIN")
    p.add_argument("--refuse-sender")
    a = p.parse_args()

    params = {"auth_require_tls": False}
    if a.cert:
        ctx = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        ctx.load_cert_chain(a.cert, a.key)
        params["tls_context"] = ctx
    offered = {m.strip().upper() for m in a.mechanisms.split(",") if m.strip()}
    params["auth_exclude_mechanism"] = sorted(ALL_MECHANISMS - offered)
    if a.auth:
        params["auth_required"] = True
        params["authenticator"] = authenticate

    controller = Controller(Recorder(a.out, a.refuse_sender), hostname="127.0.0.1", port=free_port(), **params)
    controller.start()
    print(controller.port, flush=True)
    try:
        sys.stdin.read()
    finally:
        controller.stop()


if __name__ == "__main__":
    main()
