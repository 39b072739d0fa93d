"""A local SMTP server for the tests: every accepted message goes into a folder as <n>.eml, its
envelope as <n>.json. Runs until it is terminated.

  smtp_sink.py PORT FOLDER [--user U --password P] [--tls-cert C --tls-key K] [--fail-first N]

--user/--password require AUTH (LOGIN or PLAIN) with these credentials, also over plain TCP;
--tls-cert/--tls-key offer STARTTLS; --fail-first N answers the first N DATA commands with 451.
"""
import argparse
import json
import os
import ssl
import threading

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import AuthResult, LoginPassword


class FolderHandler:
    def __init__(self, folder, fail_first):
        self.folder = folder
        self.fail_left = fail_first
        self.count = 0
        self.lock = threading.Lock()

    async def handle_DATA(self, server, session, envelope):
        with self.lock:
            if self.fail_left > 0:
                self.fail_left -= 1
                return "451 Try again later"
            self.count += 1
            number = self.count
        self.write(number, "eml", envelope.original_content)
        meta = {"from": envelope.mail_from, "to": envelope.rcpt_tos}
        self.write(number, "json", json.dumps(meta).encode())
        return "250 OK"

    def write(self, number, extension, data):
        # Renamed into place, so a reader never sees half a file.
        path = os.path.join(self.folder, "%d.%s" % (number, extension))
        with open(path + ".part", "wb") as out:
            out.write(data)
        os.rename(path + ".part", path)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("port", type=int)
    parser.add_argument("folder")
    parser.add_argument("--user")
    parser.add_argument("--password")
    parser.add_argument("--tls-cert")
    parser.add_argument("--tls-key")
    parser.add_argument("--fail-first", type=int, default=0)
    args = parser.parse_args()

    options = {}
    if args.user is not None:
        def authenticate(server, session, envelope, mechanism, auth_data):
            ok = isinstance(auth_data, LoginPassword) and \
                auth_data.login == args.user.encode() and auth_data.password == args.password.encode()
            return AuthResult(success=ok, handled=False)
        options.update(authenticator=authenticate, auth_require_tls=False, auth_required=True)
    if args.tls_cert:
        context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        context.load_cert_chain(args.tls_cert, args.tls_key)
        options.update(tls_context=context)
    controller = Controller(FolderHandler(args.folder, args.fail_first), hostname="127.0.0.1", port=args.port,
                            ready_timeout=30, **options)
    controller.start()
    print("ready", flush=True)
    threading.Event().wait()


if __name__ == "__main__":
    main()
