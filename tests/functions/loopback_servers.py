#!/usr/bin/python3
"""Loopback servers for the transfer tests, started by the tests themselves.

  loopback_servers.py certs DIR
      makes two throwaway CAs (trusted-ca.pem, untrusted-ca.pem) and server certificates
      with their keys: trusted-server.pem and untrusted-server.pem for localhost and
      127.0.0.1, wronghost-server.pem (trusted CA, other name).
  loopback_servers.py https|http --record FILE [--cert PEM]
      answers GET/POST/PUT/DELETE and appends what it received to FILE.
      With --answers FILE (JSON {"/path": [status, "body"]}, read at every request, "{port}"
      in a body replaced by the server's port) a listed path gets that answer; a further
      member after the body, a number, delays it (at most 120 seconds) after the request is
      recorded; one that is an object {"Name": "value"} adds header lines to it, sent as they
      are.
  loopback_servers.py ftp|ftp-explicit|ftps-implicit --root DIR [--cert PEM]
      pyftpdlib with anonymous write access to DIR and the user "tester" (password "s3cr3t-pw").
      --control DIR adds the user "klv" (no password) reading DIR; --events FILE appends
      "LOGIN <user>", "STORED <path>" and "SENT <path>" lines; --stall never reads uploads; --read-only
      refuses anonymous uploads.

A server prints "PORT <n>" once it listens on 127.0.0.1 and stops when its standard input
closes, or after --lifetime seconds at the latest.
"""
import argparse
import os
import subprocess
import sys
import threading
import time


KEY_TYPE = ("-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1")


def openssl(*args):
    subprocess.run(["openssl", *args], check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)


def make_ca(folder, name):
    key = os.path.join(folder, name + "-ca.key")
    cert = os.path.join(folder, name + "-ca.pem")
    openssl("req", "-x509", *KEY_TYPE, "-nodes", "-keyout", key, "-out", cert,
            "-days", "2", "-subj", "/CN=klv test " + name + " CA")
    return key, cert


def make_server(folder, name, ca, alt_names):
    ca_key, ca_cert = ca
    key = os.path.join(folder, name + ".key")
    request = os.path.join(folder, name + ".csr")
    cert = os.path.join(folder, name + ".crt")
    extensions = os.path.join(folder, name + ".ext")
    with open(extensions, "w") as out:
        out.write("subjectAltName=" + alt_names + "\n")
    openssl("req", *KEY_TYPE, "-nodes", "-keyout", key, "-out", request,
            "-subj", "/CN=" + name)
    openssl("x509", "-req", "-in", request, "-CA", ca_cert, "-CAkey", ca_key,
            "-CAcreateserial", "-days", "2", "-out", cert, "-extfile", extensions)
    with open(os.path.join(folder, name + "-server.pem"), "w") as out:
        for part in (cert, key):
            with open(part) as source:
                out.write(source.read())


def make_certs(folder):
    os.makedirs(folder, exist_ok=True)
    trusted = make_ca(folder, "trusted")
    untrusted = make_ca(folder, "untrusted")
    local = "DNS:localhost,IP:127.0.0.1"
    make_server(folder, "trusted", trusted, local)
    make_server(folder, "untrusted", untrusted, local)
    make_server(folder, "wronghost", trusted, "DNS:other.example")


def announce(port):
    sys.stdout.write("PORT %d\n" % port)
    sys.stdout.flush()


def stop_when_told(stop, lifetime):
    """Calls stop() when standard input closes or the lifetime has passed."""
    def wait_stdin():
        try:
            sys.stdin.read()
        finally:
            stop()

    def wait_lifetime():
        time.sleep(lifetime)
        stop()

    threading.Thread(target=wait_stdin, daemon=True).start()
    threading.Thread(target=wait_lifetime, daemon=True).start()


def serve_http(options):
    import http.server
    import ssl

    lock = threading.Lock()

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *args):
            pass

        def record(self, body):
            with lock, open(options.record, "ab") as out:
                out.write(("REQUEST %s %s\n" % (self.command, self.path)).encode())
                for name, value in self.headers.items():
                    out.write(("H %s: %s\n" % (name, value)).encode())
                out.write(b"BODY " + body + b"\nEND\n")

        def answer(self, status, body, headers=None):
            self.send_response(status)
            for name, value in (headers or {}).items():
                self.send_header(name, value)
            self.send_header("Content-Type", "text/plain")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def read_body(self):
            if self.headers.get("Transfer-Encoding", "").lower() == "chunked":
                body = b""
                while True:
                    size = int(self.rfile.readline().split(b";")[0], 16)
                    chunk = self.rfile.read(size + 2)[:size]
                    if size == 0:
                        return body
                    body += chunk
            length = int(self.headers.get("Content-Length") or 0)
            return self.rfile.read(length) if length else b""

        def canned(self):
            if not options.answers:
                return None
            import json
            with open(options.answers) as source:
                answers = json.load(source)
            if self.path not in answers:
                return None
            status, body, *extras = answers[self.path]
            headers = None
            for extra in extras:
                if isinstance(extra, dict):
                    headers = extra
                else:
                    time.sleep(min(float(extra), 120))
            return (status, body.replace("{port}", str(self.server.server_address[1])),
                    headers)

        def handle_any(self):
            body = self.read_body()
            self.record(body)
            parts = self.path.strip("/").split("/")
            answer = self.canned()
            if answer is not None:
                self.answer(answer[0], answer[1].encode(), answer[2])
            elif parts[0] == "body" and len(parts) == 2:
                # /body/N: exactly N bytes.
                self.answer(200, b"x" * int(parts[1]))
            elif parts[0] == "status" and len(parts) == 2:
                self.answer(int(parts[1]), b"status body " + parts[1].encode())
            elif parts[0] == "sleep" and len(parts) == 2:
                time.sleep(min(float(parts[1]), 10))
                self.answer(200, b"late")
            else:
                self.answer(200, b"ok " + self.command.encode())

        do_GET = do_POST = do_PUT = do_DELETE = handle_any

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    if options.mode == "https":
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(options.cert)
        server.socket = context.wrap_socket(server.socket, server_side=True)
    announce(server.server_address[1])
    stop_when_told(lambda: threading.Thread(target=server.shutdown).start(), options.lifetime)
    server.serve_forever(poll_interval=0.2)


def without_session_tickets(context):
    """Makes a TLS 1.3 server send no session tickets after the handshake.

    The client never reads an upload's data connection. Tickets that a busy server sends
    late reach a client that has already written everything and closed: its kernel answers
    with a reset and drops what it has not sent yet, and pyftpdlib takes the reset for the
    end of the upload, so a cut file is stored with reply 226. Only OpenSSL's ticket count
    stops them (the no-ticket option still sends stateful ones); pyOpenSSL does not offer
    it, so it is set on the context's OpenSSL object directly.
    """
    import ctypes
    from OpenSSL._util import ffi
    libssl = ctypes.CDLL("libssl.so.3")
    libssl.SSL_CTX_set_num_tickets.argtypes = (ctypes.c_void_p, ctypes.c_size_t)
    libssl.SSL_CTX_set_num_tickets.restype = ctypes.c_int
    if libssl.SSL_CTX_set_num_tickets(int(ffi.cast("uintptr_t", context._context)), 0) != 1:
        raise RuntimeError("SSL_CTX_set_num_tickets failed")


def serve_ftp(options):
    from pyftpdlib.authorizers import DummyAuthorizer
    from pyftpdlib.handlers import FTPHandler, TLS_DTPHandler, TLS_FTPHandler
    from pyftpdlib.servers import FTPServer
    import logging

    import warnings

    warnings.simplefilter("ignore")
    logging.getLogger("pyftpdlib").addHandler(logging.NullHandler())
    logging.getLogger("pyftpdlib").setLevel(logging.CRITICAL)
    authorizer = DummyAuthorizer()
    authorizer.add_anonymous(options.root, perm="elr" if options.read_only else "elradfmw")
    authorizer.add_user("tester", "s3cr3t-pw", options.root, perm="elradfmw")
    if options.control:
        authorizer.add_user("klv", "", options.control, perm="elr")

    def event(text):
        if options.events:
            with open(options.events, "a") as out:
                out.write(text + "\n")

    class Recording:
        def on_login(self, username):
            event("LOGIN " + username)

        def on_file_received(self, file):
            event("STORED " + file)

        def on_file_sent(self, file):
            event("SENT " + file)

    class ReadableDTP(TLS_DTPHandler):
        # curl's data connection stalls unless the handshake can be read while it runs.
        def readable(self):
            if options.stall and self.receive:
                return False
            return True if self._ssl_accepting else super().readable()

    from pyftpdlib.handlers import DTPHandler

    class PlainDTP(DTPHandler):
        def readable(self):
            if options.stall and self.receive:
                return False
            return super().readable()

    class PlainHandler(Recording, FTPHandler):
        dtp_handler = PlainDTP

    class ExplicitHandler(Recording, TLS_FTPHandler):
        dtp_handler = ReadableDTP
        tls_control_required = True
        tls_data_required = True

    class ImplicitHandler(Recording, TLS_FTPHandler):
        dtp_handler = ReadableDTP

        def handle(self):
            self.secure_connection(self.ssl_context)

        def handle_ssl_established(self):
            TLS_FTPHandler.handle(self)

    if options.mode == "ftp":
        handler = PlainHandler
    else:
        handler = ExplicitHandler if options.mode == "ftp-explicit" else ImplicitHandler
        handler.certfile = options.cert
        without_session_tickets(handler.get_ssl_context())
    handler.authorizer = authorizer
    handler.auth_failed_timeout = 0.1
    handler.banner = "klv test server"
    server = FTPServer(("127.0.0.1", 0), handler)
    announce(server.address[1])
    stop_when_told(lambda: server.ioloop.call_later(0, server.close_all), options.lifetime)
    try:
        server.serve_forever(timeout=0.2, handle_exit=False)
    except Exception:
        pass


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("mode", choices=["certs", "https", "http", "ftp", "ftp-explicit",
                                         "ftps-implicit"])
    parser.add_argument("folder", nargs="?")
    parser.add_argument("--record")
    parser.add_argument("--root")
    parser.add_argument("--cert")
    parser.add_argument("--answers")
    parser.add_argument("--control")
    parser.add_argument("--events")
    parser.add_argument("--stall", action="store_true")
    parser.add_argument("--read-only", action="store_true")
    parser.add_argument("--lifetime", type=float, default=300)
    options = parser.parse_args()
    if options.mode == "certs":
        make_certs(options.folder)
    elif options.mode in ("https", "http"):
        serve_http(options)
    else:
        serve_ftp(options)


if __name__ == "__main__":
    main()
