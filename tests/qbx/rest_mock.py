#!/usr/bin/python3
"""A stand-in for the backup product's local HTTPS REST service, for the black-box suites.

The service runs inside the private network namespace of one klv run: `RestMock.setup()`
gives the shell lines that Klv.run(net=True, setup=...) runs before klv starts; they start
this file as a server in the background and wait until it listens. The server ends by itself
when klv (its parent) has ended.

  mock = RestMock(tmp_path)                       # test CA and localhost certificate made now
  mock.answer("/qbx/version/", body={"api_version": "v1"})
  mock.answer("/qbx/v1/license/", code=401, body="refused", delay=0)
  program = mock.scratch_program()                # a copy of klv that trusts the test CA
  result = klv.run([...], net=True, setup=mock.setup(), program=program)
  mock.require_token("t0k")    # other header values get 401 (the version resource is open)
  mock.requests()   # [{"method", "path", "port", "headers": [(name, value), ...], "time"}, ...]

Answers: a table per path (the request path as sent, query included) of code, body (a
JSON value, written compactly, or a text or bytes sent as they are) and delay in seconds
before the answer, or of answers taken in turn (`answers(path, [(code, body), ...])`). A path without an entry answers 404. The table is read afresh at every
request, so a test may change it between runs. Every request is recorded before it is
answered, with its header lines in the order they were received, values as sent.

  rest_mock.py serve --table FILE --record FILE --cert PEM --ready FILE --port N [--port M]
"""
import argparse
import json
import os
import pathlib
import shlex
import shutil
import sys
import threading
import time

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "functions"))
import loopback_servers  # noqa: E402  (test CA and server certificates)

DEFAULT_PORT = 13581


class RestMock:
    def __init__(self, tmp, ports=(DEFAULT_PORT,), certificate="trusted"):
        self.folder = pathlib.Path(tmp) / "rest-mock"
        self.folder.mkdir(parents=True, exist_ok=True)
        self.certs = self.folder / "certs"
        if not (self.certs / "trusted-ca.pem").exists():
            loopback_servers.make_certs(str(self.certs))
        self.ports = list(ports)
        self.certificate = certificate   # "trusted", "untrusted" or "wronghost"
        self.table_file = self.folder / "table.json"
        self.record_file = self.folder / "requests.jsonl"
        self.ready_file = self.folder / "ready"
        self.log_file = self.folder / "server.log"
        self.table = {}
        self.token = None
        self._save()

    # -- answers -----------------------------------------------------------------------
    @staticmethod
    def _entry(body, code, delay):
        if isinstance(body, bytes):
            return {"code": code, "raw": body.decode("latin-1"), "delay": delay}
        if isinstance(body, str):
            return {"code": code, "raw": body, "delay": delay}
        return {"code": code, "json": body, "delay": delay}

    def answer(self, path, body="", code=200, delay=0):
        self.table[path] = self._entry(body, code, delay)
        self._save()

    def answers(self, path, answers):
        """Answers taken in turn, one per request to the path, given as (code, body) pairs;
        the last one repeats. No timing is involved, so a test under load sees the same."""
        self.table[path] = {"sequence": [self._entry(body, code, 0) for code, body in answers]}
        self._save()

    def require_token(self, token):
        """Requests other than the version resource must carry "Authorization: Token <token>";
        None lets every request through."""
        self.token = token
        self._save()

    def remove(self, path):
        self.table.pop(path, None)
        self._save()

    def _save(self):
        self.table_file.write_text(json.dumps({"answers": self.table, "token": self.token}))

    # -- the run -----------------------------------------------------------------------
    @property
    def ca_file(self):
        return self.certs / "trusted-ca.pem"

    def scratch_program(self, trust=True):
        """A copy of the built klv beside its own etc/, var/ and locale/; etc/klv_ca.pem
        holds the test CA (root-owned, mode 644) unless trust is False."""
        from conftest import KLV_BINARY
        target = self.folder / "program"
        if target.exists():
            shutil.rmtree(target)
        target.mkdir()
        source = KLV_BINARY.parent
        shutil.copy2(KLV_BINARY, target / "klv")
        for name in ("etc", "var", "locale"):
            if (source / name).is_dir():
                shutil.copytree(source / name, target / name, symlinks=True)
        (target / "etc").mkdir(exist_ok=True)
        anchor = target / "etc" / "klv_ca.pem"
        if trust:
            shutil.copyfile(self.ca_file, anchor)
            anchor.chmod(0o644)
        elif anchor.exists():
            anchor.unlink()
        return target / "klv"

    def setup(self):
        """Shell lines for Klv.run(setup=...): start the service and wait until it listens."""
        if self.ready_file.exists():
            self.ready_file.unlink()
        self.record_file.write_text("")
        q = shlex.quote
        command = ["/usr/bin/python3", str(HERE / "rest_mock.py"), "serve",
                   "--table", str(self.table_file), "--record", str(self.record_file),
                   "--cert", str(self.certs / f"{self.certificate}-server.pem"),
                   "--ready", str(self.ready_file)]
        for port in self.ports:
            command += ["--port", str(port)]
        return "\n".join([
            " ".join(q(word) for word in command) +
            f" </dev/null >>{q(str(self.log_file))} 2>&1 &",
            "waited=0",
            f"while [ ! -e {q(str(self.ready_file))} ]; do",
            "  sleep 0.05; waited=$((waited + 1))",
            f"  [ $waited -lt 400 ] || {{ cat {q(str(self.log_file))} >&2; exit 97; }}",
            "done",
        ])

    def requests(self):
        text = self.record_file.read_text() if self.record_file.exists() else ""
        return [json.loads(line) for line in text.splitlines() if line]

    def paths(self):
        return [request["path"] for request in self.requests()]

    def server_log(self):
        return self.log_file.read_text() if self.log_file.exists() else ""


# -- the server process ------------------------------------------------------------------
class _RecordingReader:
    """Wraps the request stream to keep the header lines exactly as they came."""

    def __init__(self, stream):
        self.stream = stream
        self.lines = []

    def readline(self, *args):
        line = self.stream.readline(*args)
        self.lines.append(line)
        return line

    def __getattr__(self, name):
        return getattr(self.stream, name)


def serve(options):
    import http.server
    import socketserver
    import ssl

    lock = threading.Lock()
    asked = {}   # requests so far per path, for answers taken in turn

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *args):
            pass

        def setup(self):
            super().setup()
            self.rfile = _RecordingReader(self.rfile)

        def parse_request(self):
            self.rfile.lines = self.rfile.lines[-1:]   # the request line only
            return super().parse_request()

        def header_lines(self):
            headers = []
            for raw in self.rfile.lines[1:]:
                line = raw.decode("latin-1").rstrip("\r\n")
                if not line:
                    break
                name, _, value = line.partition(":")
                headers.append([name, value[1:] if value.startswith(" ") else value])
            return headers

        def handle_any(self):
            record = {"method": self.command, "path": self.path,
                      "port": self.server.server_address[1], "headers": self.header_lines(),
                      "time": time.time()}
            with lock, open(options.record, "a") as out:
                out.write(json.dumps(record) + "\n")
                turn = asked.get(self.path, 0)
                asked[self.path] = turn + 1
            try:
                table = json.loads(pathlib.Path(options.table).read_text())
            except (OSError, ValueError):
                table = {"answers": {}, "token": None}
            entry = table["answers"].get(self.path)
            if entry is not None and "sequence" in entry:
                entry = entry["sequence"][min(turn, len(entry["sequence"]) - 1)]
            token = table.get("token")
            authorization = [v for n, v in record["headers"] if n.lower() == "authorization"]
            if (token is not None and self.path != "/qbx/version/" and
                    authorization != ["Token " + token]):
                code, body, delay = 401, b'{"detail":"invalid token"}', 0
            elif entry is None:
                code, body, delay = 404, b"not found", 0
            else:
                code, delay = entry.get("code", 200), entry.get("delay", 0)
                if "json" in entry:
                    body = json.dumps(entry["json"], separators=(",", ":")).encode()
                else:
                    body = entry.get("raw", "").encode("latin-1")
            if delay:
                time.sleep(delay)
            self.send_response(code)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        do_GET = do_POST = do_PUT = do_DELETE = handle_any

    class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
        daemon_threads = True
        allow_reuse_address = True

    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(options.cert)
    servers = []
    for port in options.port:
        server = Server(("127.0.0.1", port), Handler)
        # The handshake happens in the request's own thread, so a stuck client blocks no one.
        server.socket = context.wrap_socket(server.socket, server_side=True,
                                            do_handshake_on_connect=False)
        servers.append(server)
        threading.Thread(target=server.serve_forever, kwargs={"poll_interval": 0.1},
                         daemon=True).start()
    pathlib.Path(options.ready).write_text("%d\n" % os.getpid())
    # klv is the parent (the shell that started us became klv); when it is gone, so are we.
    parent = os.getppid()
    deadline = time.monotonic() + options.lifetime
    while os.getppid() == parent and time.monotonic() < deadline:
        time.sleep(0.1)
    os._exit(0)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("mode", choices=["serve"])
    parser.add_argument("--table", required=True)
    parser.add_argument("--record", required=True)
    parser.add_argument("--cert", required=True)
    parser.add_argument("--ready", required=True)
    parser.add_argument("--port", type=int, action="append", required=True)
    parser.add_argument("--lifetime", type=float, default=600)
    serve(parser.parse_args())


if __name__ == "__main__":
    main()
