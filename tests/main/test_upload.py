#!/usr/bin/python3
"""The upload mode of the real binary: the archive to a loopback FTP(S) server, the connector
configuration file from the control server, the token request and the case update at an
HTTPS stand-in, every failure line, and no secret anywhere.

All servers run inside one private network namespace that the suite makes; klv joins it
with nsenter. A scratch copy of the binary carries its own etc/ (klv_config.json, the
connector key and klv_ca.pem with the test CA).
"""
import base64
import concurrent.futures
import json
import os
import pathlib
import shutil
import signal
import socket
import subprocess
import time

import pytest

from conftest import KLV_BINARY, SOURCE_DIR

SERVERS = SOURCE_DIR / "tests" / "functions" / "loopback_servers.py"
KEY = "k3y-for-tests-only-0123456789ABC"          # the connector key of these tests
CASE = "12345678"
TOKEN = "tok-00DX0000000abcd!AQ4AQ-secret-token"
TOKEN_PATH = "/services/oauth2/token"
CASE_PATH = f"/services/apexrest/case/klv/v1/{CASE}"
CREDENTIALS = {
    "client_id": "3MVG9-client-id-Zx81",
    "client_secret": "cs&7+ 9=secret",
    "username": "support user+klv@corvane.test",
    "password": "p&ss word+%42",
}


def encrypt(text, key=KEY, iv=None):
    """Base64 of the initialisation vector and the AES-256-CBC ciphertext of text."""
    from cryptography.hazmat.primitives import padding
    from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
    iv = iv or os.urandom(16)
    padder = padding.PKCS7(128).padder()
    data = padder.update(text.encode()) + padder.finalize()
    encryptor = Cipher(algorithms.AES(key.encode()), modes.CBC(iv)).encryptor()
    return base64.b64encode(iv + encryptor.update(data) + encryptor.finalize()).decode()


def form(value):
    """The form encoding the token endpoint must receive."""
    out = ""
    for byte in value.encode():
        char = chr(byte)
        if char.isascii() and (char.isalnum() or char in "*-._"):
            out += char
        elif char == " ":
            out += "+"
        else:
            out += "%%%02X" % byte
    return out


class Server:
    def __init__(self, network, folder, name, *args):
        self.log = open(folder / f"{name}.log", "wb")
        self.process = subprocess.Popen(
            network.prefix + ["/usr/bin/python3", str(SERVERS), *map(str, args)],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=self.log)
        line = self.process.stdout.readline().decode()
        if not line.startswith("PORT "):
            self.stop()
            pytest.fail(f"{name} did not start: " + (folder / f"{name}.log").read_text())
        self.port = int(line.split()[1])

    def stop(self):
        if self.process.stdin:
            self.process.stdin.close()
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        self.log.close()


class Network:
    """A private network namespace with only loopback, held by one sleeping process."""

    def __init__(self):
        self.holder = subprocess.Popen(
            ["unshare", "--net", "--", "/bin/sh", "-c", "ip link set lo up && echo up && exec sleep 3600"],
            stdout=subprocess.PIPE, stdin=subprocess.DEVNULL)
        if self.holder.stdout.readline().strip() != b"up":
            pytest.fail("no private network namespace")
        self.prefix = ["nsenter", f"--net=/proc/{self.holder.pid}/ns/net", "--"]

    def close(self):
        self.holder.kill()
        self.holder.wait()


class Services:
    """The servers of the suite and the folders and files they share with the tests."""

    def __init__(self, folder):
        self.folder = folder
        self.certs = folder / "certs"
        subprocess.run(["/usr/bin/python3", str(SERVERS), "certs", str(self.certs)], check=True)
        self.upload = folder / "upload"
        self.control = folder / "control"
        self.upload.mkdir()
        self.control.mkdir()
        self.events = folder / "events.txt"
        self.record = folder / "record.txt"
        self.answers_file = folder / "answers.json"
        self.network = Network()
        trusted = self.certs / "trusted-server.pem"
        untrusted = self.certs / "untrusted-server.pem"
        ftp_args = ("--root", self.upload, "--control", self.control, "--events", self.events)
        self.servers = []
        self.ftps = self._start("ftps", "ftps-implicit", *ftp_args, "--cert", trusted)
        self.ftp = self._start("ftp", "ftp", *ftp_args)
        self.ftps_untrusted = self._start("ftps-untrusted", "ftps-implicit", *ftp_args,
                                          "--cert", untrusted)
        self.ftp_read_only = self._start("ftp-read-only", "ftp", *ftp_args, "--read-only")
        # Takes archives but has no "klv" user: a connector file fetched from it fails.
        self.ftp_no_control = self._start("ftp-no-control", "ftp", "--root", self.upload,
                                          "--events", self.events)
        http_args = ("--record", self.record, "--answers", self.answers_file)
        self.https = self._start("https", "https", *http_args, "--cert", trusted)
        self.https_untrusted = self._start("https-untrusted", "https", *http_args,
                                           "--cert", untrusted)

    def _start(self, name, *args):
        server = Server(self.network, self.folder, name, *args, "--lifetime", 1800)
        self.servers.append(server)
        return server

    def reset(self):
        for path in (self.events, self.record):
            path.write_text("")
        for folder in (self.upload, self.control):
            shutil.rmtree(folder)
            folder.mkdir()
        self.answer()

    def answer(self, token=None, case=None, extra=None):
        """Canned answers of the token and case resources (status, body text)."""
        if token is None:
            token = (200, json.dumps({"access_token": TOKEN, "token_type": "Bearer",
                                      "instance_url": "https://localhost:{port}"}))
        if case is None:
            case = (200, '{"status":0,"status_message":"ok"}')
        answers = {TOKEN_PATH: token, CASE_PATH: case}
        answers.update(extra or {})
        self.answers_file.write_text(json.dumps(answers))

    def requests(self):
        """The recorded HTTP requests: (request line, [header lines], body)."""
        found = []
        text = self.record.read_bytes().decode(errors="replace")
        for block in text.split("\nEND\n"):
            if not block.startswith("REQUEST "):
                continue
            head, _, body = block.partition("\nBODY ")
            lines = head.split("\n")
            found.append((lines[0][len("REQUEST "):], [l[2:] for l in lines[1:]], body))
        return found

    def close(self):
        for server in self.servers:
            server.stop()
        self.network.close()


@pytest.fixture(scope="module")
def services(tmp_path_factory):
    if os.geteuid() != 0:
        pytest.fail("the upload suite needs root for its network namespace")
    try:
        import pyftpdlib  # noqa: F401
        import cryptography  # noqa: F401
    except ImportError:
        pytest.skip("python3-pyftpdlib or python3-cryptography is missing")
    found = Services(tmp_path_factory.mktemp("services"))
    yield found
    found.close()


class App:
    """A scratch copy of klv with its own etc/ and the runs made with it."""

    def __init__(self, klv, services):
        self.klv = klv
        self.services = services
        self.folder = klv.tmp / "app"
        self.etc = self.folder / "etc"
        self.etc.mkdir(parents=True, mode=0o755)
        self.folder.chmod(0o755)
        self.binary = self.folder / "klv"
        shutil.copy2(KLV_BINARY, self.binary)
        locale = KLV_BINARY.parent / "locale"
        if locale.is_dir():
            shutil.copytree(locale, self.folder / "locale")
        shutil.copy(services.certs / "trusted-ca.pem", self.etc / "klv_ca.pem")
        (self.etc / "klv_ca.pem").chmod(0o644)
        self.key(KEY + "\n")
        self.config()
        self.connector()
        self.wrapper = klv.tmp / "in-network"
        self.wrapper.write_text("#!/bin/sh\nexec %s %s \"$@\"\n" % (
            " ".join(services.network.prefix), self.binary))
        self.wrapper.chmod(0o755)
        self.archive = self.folder / "klv_host_20261219_010203.tar.gz"
        self.archive.write_bytes(os.urandom(3000) + b"archive end")
        self.settings_file = klv.var_opt / "Corvane" / "klv" / ".settings"

    def key(self, text, mode=0o600):
        path = self.etc / "klv_connector.key"
        path.write_text(text)
        path.chmod(mode)

    def server(self, region, scheme, port):
        return {"region": region, "url": f"{scheme}://localhost", "port": port,
                "use_secure": scheme == "ftps"}

    def config(self, document=None, text=None, mode=0o644):
        if document is None:
            document = {"ftp_servers": [self.server("AMER", "ftps", self.services.ftps.port),
                                        self.server("EMEA", "ftp", self.services.ftp.port)],
                        "control_ftp_server": 0}
        path = self.etc / "klv_config.json"
        path.write_text(text if text is not None else json.dumps(document, indent=4))
        path.chmod(mode)

    def connector(self, values=None, text=None, drop=(), key=KEY):
        if text is None:
            document = {"authentication_url": f"https://localhost:{self.services.https.port}"
                                              f"{TOKEN_PATH}",
                        "grant_type": "password"}
            for name, value in CREDENTIALS.items():
                document[name] = encrypt(value, key)
            document.update(values or {})
            for name in drop:
                document.pop(name, None)
            text = json.dumps(document, indent=4)
        (self.services.control / ".connector").write_text(text)
        return text

    def settings(self, document):
        self.settings_file.parent.mkdir(parents=True, exist_ok=True)
        self.settings_file.write_text(json.dumps(document))

    def run(self, args=None, verbose=False, **options):
        if args is None:
            args = ["--upload-ftp", "amer", CASE, self.archive]
        if verbose:
            args = ["-v"] + list(args)
        result = self.klv.run(args, program=self.wrapper, **options)
        assert_no_secret(result, self)
        return result


def secrets():
    found = [KEY, TOKEN]
    for value in CREDENTIALS.values():
        found += [value, form(value)]
    return found


def assert_no_secret(result, app):
    """No secret on the console, in a file of the output folder or on the upload server."""
    places = {"stdout": result.stdout.encode(), "stderr": result.stderr.encode()}
    for folder in (app.klv.var_opt, app.services.upload):
        for path in pathlib.Path(folder).rglob("*"):
            if path.is_file():
                places[str(path)] = path.read_bytes()
    for secret in secrets():
        for place, content in places.items():
            assert secret.encode() not in content, f"{secret!r} found in {place}"


@pytest.fixture
def app(klv, services):
    services.reset()
    return App(klv, services)


def events(services):
    return services.events.read_text().splitlines()


def klv_lines(*texts):
    return "".join(f"klv: {text}\n" for text in texts)


UPDATE_FAILED = "failed to update the case in the Corvane Support system"


def upload_lines(app, region="AMER"):
    return (f"klv: commencing upload of {app.archive} to {region} FTP server\n",
            f"klv: completed upload of {app.archive} to {region} FTP server - sent ")


def assert_upload_then_stop(result, app, stderr):
    """The archive went up; the update stopped with stderr and exit status 1."""
    commencing, completed = upload_lines(app)
    lines = result.stdout.splitlines(keepends=True)
    assert lines[0] == commencing
    assert lines[1].startswith(completed)
    assert lines[2] == f"klv: commencing update of case number {CASE} in the Corvane Support system\n"
    assert len(lines) == 3, result.stdout
    assert result.stderr == stderr
    assert result.rc == 1


# --- the whole way -------------------------------------------------------------------------

def expected_form():
    return ("grant_type=password&client_id=%s&client_secret=%s&username=%s&password=%s&scope="
            % tuple(form(CREDENTIALS[n]) for n in ("client_id", "client_secret", "username",
                                                   "password")))


SYSTEM_SETTINGS = {"version": 1, "last_archive_file": None,
                   "system": {"operating_system": "Debian GNU/Linux", "version": "12",
                              "kernel": "6.1.0-27-amd64", "platform": "x86_64"},
                   "products": {"qbx": {"installed": True, "package": "sentrel-qbx 9.2.1"},
                                "plw": {"installed": False, "package": "pellworth 1.0"},
                                "ovm": {"installed": True, "package": "overmoor-agent 4.4"}}}


def test_upload_fetches_the_connector_and_updates_the_case(app):
    app.settings(SYSTEM_SETTINGS)
    result = app.run()
    assert (result.rc, result.stderr) == (0, "")
    commencing, completed = upload_lines(app)
    lines = result.stdout.splitlines(keepends=True)
    assert lines[0] == commencing
    assert lines[1].startswith(completed + "3011 bytes in ") and lines[1].endswith(" KB/s)\n")
    assert lines[2:] == [
        f"klv: commencing update of case number {CASE} in the Corvane Support system\n",
        f"klv: completed update of case number {CASE}\n"]

    name = app.archive.name
    stored = app.services.upload / f"{CASE}_{name}"
    assert stored.read_bytes() == app.archive.read_bytes()
    assert events(app.services) == ["LOGIN anonymous", f"STORED {stored}", "LOGIN klv",
                                    f"SENT {app.services.control / '.connector'}"]

    token, case = app.services.requests()
    assert token[0] == f"POST {TOKEN_PATH}"
    assert [h for h in token[1] if h.startswith("Content-Type")] == [
        "Content-Type: application/x-www-form-urlencoded"]
    assert token[2] == expected_form()
    assert case[0] == f"POST {CASE_PATH}"
    custom = [h for h in case[1] if h.split(":")[0] in ("Authorization", "Content-Type")]
    assert custom == [f"Authorization: Bearer {TOKEN}", "Content-Type: application/json"]
    assert case[1].index(custom[0]) < case[1].index(custom[1])
    body = json.loads(case[2])
    assert list(body) == ["case_number", "description", "system_block", "installed_block"]
    assert body == {
        "case_number": CASE,
        "description": f"klv archive file {name} was uploaded to the AMER FTP server.\n\n"
                       f"Download URL: ftp://localhost/{CASE}_{name}",
        "system_block": "Operating system:    Debian GNU/Linux\nVersion:             12\n"
                        "Kernel:              6.1.0-27-amd64\nPlatform:            x86_64\n\n",
        "installed_block": "BACKUP:\n    Sentrel QBX for Linux sentrel-qbx 9.2.1\n\nCLOUD:\n\n"
                           "MANAGE:\n    Overmoor endpoint overmoor-agent 4.4\n\nRECOVERY:\n\n"
                           "REPLICATE:\n\n"}
    assert case[2] == json.dumps(body, separators=(",", ":"))

    messages = [e[3] for e in result.error_entries() if e[0] == "main"]
    assert f"completed upload of {app.archive} to AMER FTP server - " + lines[1].split(" - ", 1)[1].rstrip("\n") in messages
    assert f"completed update of case number {CASE}" in messages
    # Written back at the end of the run: the settings survive, pretty-printed.
    written = app.settings_file.read_text()
    assert json.loads(written)["system"] == SYSTEM_SETTINGS["system"]
    assert written.startswith("{\n    ")


def test_plain_ftp_server_a_missing_products_object_and_a_relative_archive(app):
    # The EMEA entry is a plain ftp:// server; the archive is given relative to the program's
    # folder while the run starts elsewhere.
    (app.folder / "archives").mkdir()
    shutil.move(app.archive, app.folder / "archives" / "relative.tar.gz")
    app.settings({"version": 1, "system": {"operating_system": "Debian GNU/Linux"}})
    result = app.run(["-u", "emea", CASE, "archives/relative.tar.gz"], cwd="/")
    assert (result.rc, result.stderr) == (0, "")
    assert result.stdout.startswith(
        "klv: commencing upload of archives/relative.tar.gz to EMEA FTP server\n")
    assert (app.services.upload / f"{CASE}_relative.tar.gz").is_file()
    body = json.loads(app.services.requests()[1][2])
    assert body["description"].endswith(f"Download URL: ftp://localhost/{CASE}_relative.tar.gz")
    assert body["system_block"] == ("Operating system:    Debian GNU/Linux\nVersion:             \n"
                                    "Kernel:              \nPlatform:            \n\n")
    assert body["installed_block"] == "BACKUP:\n\nCLOUD:\n\nMANAGE:\n\nRECOVERY:\n\nREPLICATE:\n\n"


def test_started_by_its_bare_name_it_uses_its_own_etc_and_the_callers_archive(app):
    # Found on PATH, klv stays in the caller's folder: the archive is named relative to it,
    # while klv_config.json, the connector key and klv_ca.pem (the FTPS and token servers
    # are signed by the test CA) come from the folder of the executable.
    caller = app.klv.tmp / "caller"
    caller.mkdir()
    shutil.move(app.archive, caller / "relative.tar.gz")
    by_name = app.klv.tmp / "by-name"
    by_name.write_text("#!/bin/sh\nPATH=%s:$PATH exec %s klv \"$@\"\n" % (
        app.folder, " ".join(app.services.network.prefix)))
    by_name.chmod(0o755)
    result = app.klv.run(["-u", "amer", CASE, "relative.tar.gz"], program=by_name, cwd=caller)
    assert_no_secret(result, app)
    assert (result.rc, result.stderr) == (0, "")
    assert result.stdout.startswith(
        "klv: commencing upload of relative.tar.gz to AMER FTP server\n")
    assert result.stdout.endswith(f"klv: completed update of case number {CASE}\n")
    assert (app.services.upload / f"{CASE}_relative.tar.gz").read_bytes() == (
        caller / "relative.tar.gz").read_bytes()


def test_verbose_trace_masks_the_token_and_shows_no_body(app):
    result = app.run(verbose=True)
    assert result.rc == 0, result.stderr
    assert f"> POST {TOKEN_PATH} HTTP/1.1" in result.stderr
    assert "> Authorization: Bearer ********" in result.stderr
    assert "> PASS " in result.stderr
    assert "grant_type=" not in result.stderr and "case_number" not in result.stderr


def test_german_lines_and_description(app):
    result = app.run(env={"LANGUAGE": "de"})
    assert result.rc == 0, result.stderr
    lines = result.stdout.splitlines()
    assert lines[0] == f"klv: Hochladen von {app.archive} zum FTP-Server AMER beginnt"
    assert lines[3] == f"klv: Aktualisierung der Fallnummer {CASE} abgeschlossen"
    body = json.loads(app.services.requests()[1][2])
    assert body["description"].startswith(f"Die klv-Archivdatei {app.archive.name} wurde auf den")
    assert body["system_block"].startswith("Betriebssystem:      ")


# --- argument checks -----------------------------------------------------------------------

def three_regions(app):
    return {"ftp_servers": [app.server("AMER", "ftps", app.services.ftps.port),
                            app.server("Emea", "ftp", app.services.ftp.port),
                            app.server("APAC", "ftp", 1)]}


ARGUMENT_CASES = [
    # (name, config set-up, arguments (None: the archive), expected stderr)
    ("config missing", "missing", ["amer", CASE, None], "failed to load the klv_config file"),
    ("config not json", "not json", ["amer", CASE, None], "failed to load the klv_config file"),
    ("config writable by others", "group writable", ["amer", CASE, None],
     "failed to load the klv_config file"),
    ("three regions, none matches", "three", ["mars", CASE, None],
     "support region must be one of AMER, Emea or APAC"),
    ("one region", "one", ["mars", CASE, None], "support region must be one of AMER"),
    ("no regions", "empty", ["amer", CASE, None], "support region must be one of "),
    ("seven digits", "three", ["amer", "1234567", None],
     "case number must be eight digits (including leading zeroes)"),
    ("nine digits", "three", ["amer", "123456789", None],
     "case number must be eight digits (including leading zeroes)"),
    ("a letter", "three", ["amer", "1234567a", None],
     "case number must be eight digits (including leading zeroes)"),
    ("archive missing", "three", ["amer", "00000001", "/nonexistent/a.tar.gz"],
     "archive file does not exist"),
    ("region before case number", "three", ["mars", "1", "/nonexistent"],
     "support region must be one of AMER, Emea or APAC"),
    ("case number before archive", "three", ["amer", "1", "/nonexistent"],
     "case number must be eight digits (including leading zeroes)"),
]


@pytest.mark.parametrize("name,setup,args,stderr", ARGUMENT_CASES,
                         ids=[c[0] for c in ARGUMENT_CASES])
def test_argument_checks(app, name, setup, args, stderr):
    if setup == "missing":
        (app.etc / "klv_config.json").unlink()
    elif setup == "not json":
        app.config(text="{ not json")
    elif setup == "group writable":
        app.config(mode=0o664)
    elif setup == "three":
        app.config(three_regions(app))
    elif setup == "one":
        app.config({"ftp_servers": [app.server("AMER", "ftps", app.services.ftps.port)]})
    elif setup == "empty":
        app.config({"ftp_servers": []})
    app.settings({"version": 1, "marker": "before"})
    before = app.settings_file.read_bytes()
    args = [app.archive if a is None else a for a in args]
    result = app.run(["--upload-ftp"] + args)
    assert (result.rc, result.stdout, result.stderr) == (1, "", f"klv: {stderr}\n")
    assert events(app.services) == [] and app.services.requests() == []
    assert app.settings_file.read_bytes() == before
    if setup == "group writable":
        assert any("klv_config.json ignored" in e[3] and "writable by group or others" in e[3]
                   for e in result.error_entries())


def test_archive_that_cannot_be_opened(app):
    # A socket passes stat but cannot be opened, also for root.
    path = app.folder / "socket.tar.gz"
    listener = socket.socket(socket.AF_UNIX)
    listener.bind(str(path))
    try:
        result = app.run(["-u", "AmEr", CASE, path])
    finally:
        listener.close()
    assert result.rc == 1
    assert result.stdout == f"klv: commencing upload of {path} to AMER FTP server\n"
    assert result.stderr == f"klv: unable to open file {path}: No such device or address\n"
    assert events(app.services) == []


def test_folder_given_as_archive_is_not_uploaded(app):
    # A folder opens, but reads of it fail: it must not go up as an empty "completed" file.
    path = app.folder / "archives.tar.gz"
    path.mkdir()
    app.settings({"version": 1, "marker": "before"})
    before = app.settings_file.read_bytes()
    result = app.run(["-u", "amer", CASE, path])
    assert result.rc == 1
    assert result.stdout == f"klv: commencing upload of {path} to AMER FTP server\n"
    assert result.stderr == f"klv: unable to open file {path}: Is a directory\n"
    assert events(app.services) == [] and app.services.requests() == []
    assert list(app.services.upload.iterdir()) == []
    assert app.settings_file.read_bytes() == before


VICTIM = b"root:$y$j9T$victim-hash-5f3a:19000:0:99999:7:::\n"
FOREIGN_LINK = "it is reached through the symbolic link {}, which neither root nor the running user owns"


def victim_folder(app):
    """A folder only root may enter, holding a file only root may read."""
    folder = app.klv.tmp / "root-only"
    folder.mkdir(mode=0o700, exist_ok=True)
    victim = folder / "shadow.tar.gz"
    victim.write_bytes(VICTIM)
    victim.chmod(0o600)
    return folder


def foreign_link(path, target):
    os.symlink(target, path)
    os.lchown(path, 65534, 65534)
    return path


def fifo(app):
    path = app.folder / "fifo.tar.gz"
    os.mkfifo(path)
    return path, "not a regular file"


def link_to_dev_zero(app):
    # A link of root's own: followed, but the device behind it is not read.
    path = app.folder / "zero.tar.gz"
    os.symlink("/dev/zero", path)
    return path, "not a regular file"


def foreign_link_to_the_victim(app):
    link = foreign_link(app.folder / "drop.tar.gz", victim_folder(app) / "shadow.tar.gz")
    return link, FOREIGN_LINK.format(link)


def foreign_link_on_the_way(app):
    link = foreign_link(app.folder / "incoming", victim_folder(app))
    return link / "shadow.tar.gz", FOREIGN_LINK.format(link)


SPECIAL_ARCHIVES = [
    ("fifo", fifo),
    ("/dev/null", lambda app: ("/dev/null", "not a regular file")),
    ("root's link to /dev/zero", link_to_dev_zero),
    ("another user's link to a root-only file", foreign_link_to_the_victim),
    ("another user's link to its folder", foreign_link_on_the_way),
]


@pytest.mark.parametrize("name,setup", SPECIAL_ARCHIVES, ids=[c[0] for c in SPECIAL_ARCHIVES])
def test_archive_that_is_not_a_regular_file_or_lies_behind_a_foreign_link(app, name, setup):
    # A FIFO would hang the upload, /dev/zero stream without end, /dev/null go up as an empty
    # archive and update the case, and another user's link send a file only root may read.
    path, why = setup(app)
    app.settings({"version": 1, "marker": "before"})
    before = app.settings_file.read_bytes()
    result = app.run(["-u", "amer", CASE, path], timeout=60)
    assert result.rc == 1
    assert result.stdout == f"klv: commencing upload of {path} to AMER FTP server\n"
    assert result.stderr == f"klv: unable to open file {path}: {why}\n"
    assert events(app.services) == [] and app.services.requests() == []
    assert list(app.services.upload.iterdir()) == []
    assert app.settings_file.read_bytes() == before


def test_root_links_to_the_archive_and_on_its_way_are_followed(app):
    (app.folder / "to-archives").symlink_to(app.folder)
    link = app.folder / "to-archives" / "linked.tar.gz"
    link.symlink_to(app.archive)
    result = app.run(["-u", "amer", CASE, link])
    assert result.rc == 0, result.stderr
    assert (app.services.upload / f"{CASE}_linked.tar.gz").read_bytes() == app.archive.read_bytes()


def test_region_matches_without_case_and_the_last_entry_wins(app):
    # Two EMEA entries: the later (plain ftp) one receives the archive; only the control
    # server (index 2) can hand out the connector file.
    app.config({"ftp_servers": [app.server("emea", "ftps", app.services.ftps_untrusted.port),
                                app.server("EMEA", "ftp", app.services.ftp_no_control.port),
                                app.server("AMER", "ftps", app.services.ftps.port)],
                "control_ftp_server": 2})
    result = app.run(["-u", "eMeA", CASE, app.archive])
    assert result.rc == 0, result.stderr
    assert f"to EMEA FTP server - sent " in result.stdout
    description = json.loads(app.services.requests()[1][2])["description"]
    assert "uploaded to the EMEA FTP server." in description
    assert f"Download URL: ftp://localhost/{CASE}_" in description


def test_upload_refused_by_the_server(app):
    app.config({"ftp_servers": [app.server("AMER", "ftp", app.services.ftp_read_only.port)]})
    app.settings({"version": 1, "marker": "before"})
    before = app.settings_file.read_bytes()
    result = app.run()
    assert result.rc == 1
    assert result.stdout == upload_lines(app)[0]
    assert result.stderr == (f"klv: upload of {app.archive} to AMER FTP server failed - refer to "
                             f"the klv_errors.log for details\n")
    assert any("curl_easy_perform()" in e[3] or "returned exit code" in e[3]
               for e in result.error_entries())
    assert app.services.requests() == []
    assert app.settings_file.read_bytes() == before


def test_upload_to_a_closed_port_fails(app):
    app.config({"ftp_servers": [app.server("AMER", "ftps", 1)]})
    result = app.run()
    assert result.rc == 1
    assert "FTP server failed - refer to the klv_errors.log" in result.stderr
    assert any(e[3].startswith("call to curl_easy_perform() failed: (7) ")
               for e in result.error_entries())


def test_archive_name_is_stored_exactly_as_named(app):
    odd = app.folder / "a#b?c%2Fd e.tar.gz"
    shutil.copy(app.archive, odd)
    result = app.run(["-u", "amer", CASE, odd])
    assert result.rc == 0, result.stderr
    stored = app.services.upload / f"{CASE}_a#b?c%2Fd e.tar.gz"
    assert stored.read_bytes() == odd.read_bytes()
    assert sorted(p.name for p in app.services.upload.iterdir()) == [stored.name]


# --- certificates --------------------------------------------------------------------------

def test_untrusted_ftps_server_is_refused(app):
    app.config({"ftp_servers": [app.server("AMER", "ftps", app.services.ftps_untrusted.port)]})
    result = app.run()
    assert result.rc == 1
    assert "FTP server failed - refer to the klv_errors.log" in result.stderr
    assert any(e[3].startswith("call to curl_easy_perform() failed: (60) ")
               for e in result.error_entries())
    assert list(app.services.upload.iterdir()) == []


def test_untrusted_token_server_is_refused(app):
    app.connector({"authentication_url":
                   f"https://localhost:{app.services.https_untrusted.port}{TOKEN_PATH}"})
    result = app.run()
    assert_upload_then_stop(result, app, klv_lines(
        "failed to authenticate with the Corvane Support system: refer to the klv_errors.log "
        "for details"))
    assert app.services.requests() == []


def test_untrusted_case_server_is_refused(app):
    app.services.answer(token=(200, json.dumps({
        "access_token": TOKEN, "token_type": "Bearer",
        "instance_url": f"https://localhost:{app.services.https_untrusted.port}"})))
    result = app.run()
    assert_upload_then_stop(result, app, "klv: failed to update the case in the Corvane Support "
                                         "system : refer to the klv_errors.log for details\n")
    assert [r[0] for r in app.services.requests()] == [f"POST {TOKEN_PATH}"]


# --- the connector key ---------------------------------------------------------------------

KEY_FILE = "./etc/klv_connector.key"
KEY_CASES = [
    ("missing", None, 0o600, f"the connector key file {KEY_FILE} is missing"),
    ("group readable", KEY, 0o640, f"the connector key file {KEY_FILE} cannot be used: it is "
     "readable by group or others (it must be a regular file of root that only its owner can "
     "read and write, e.g. mode 0600)"),
    ("31 characters", KEY[:31], 0o600, f"the connector key file {KEY_FILE} must hold exactly "
     "32 ASCII characters and at most one line break"),
    ("33 characters", KEY + "x", 0o600, f"the connector key file {KEY_FILE} must hold exactly "
     "32 ASCII characters and at most one line break"),
    ("two line breaks", KEY + "\n\n", 0o600, f"the connector key file {KEY_FILE} must hold "
     "exactly 32 ASCII characters and at most one line break"),
]


@pytest.mark.parametrize("name,text,mode,line", KEY_CASES, ids=[c[0] for c in KEY_CASES])
def test_connector_key_faults_stop_before_any_request(app, name, text, mode, line):
    if text is None:
        (app.etc / "klv_connector.key").unlink()
    else:
        app.key(text, mode)
    result = app.run()
    assert_upload_then_stop(result, app, klv_lines(line, UPDATE_FAILED))
    assert "LOGIN klv" not in events(app.services)
    assert app.services.requests() == []


def test_connector_key_without_line_break_is_accepted(app):
    app.key(KEY)
    assert app.run().rc == 0


# --- the connector configuration file ------------------------------------------------------

def padded_connector(app, size):
    """A connector file of exactly size bytes (blanks before the closing brace)."""
    text = app.connector().rstrip("}")
    return text + " " * (size - len(text) - 1) + "}"


CONNECTOR_CASES = [
    # (name, set-up, expected lines after the case-update commencing line)
    ("not json", lambda app: app.connector(text="this is not json"),
     ["failed to load the returned JSON document"]),
    ("4096 bytes", lambda app: app.connector(text=padded_connector(app, 4096)),
     ["failed to retrieve the connector configuration file"]),
    ("no such file", lambda app: (app.services.control / ".connector").unlink(),
     ["failed to retrieve the connector configuration file"]),
    ("index past the last entry", lambda app: app.config(
        {"ftp_servers": [app.server("AMER", "ftps", app.services.ftps.port)],
         "control_ftp_server": 1}),
     ["failed to retrieve the connector configuration file"]),
    ("credential decoding to 272 bytes", lambda app: app.connector({"password": encrypt("x" * 240)}),
     ["failed to decode JSON values"]),
    ("empty plaintext", lambda app: app.connector({"username": encrypt("")}),
     ["failed to decrypt JSON values"]),
    ("missing client_secret", lambda app: app.connector(drop=("client_secret",)),
     ["failed to decrypt JSON values"]),
    ("wrong key", lambda app: app.connector(key="another-key-of-32-characters-abc"),
     ["failed to decrypt JSON values"]),
    ("not base64", lambda app: app.connector({"client_id": "!!!!"}),
     ["failed to decrypt JSON values"]),
    ("http token url", lambda app: app.connector(
        {"authentication_url": f"http://localhost:{app.services.https.port}{TOKEN_PATH}"}),
     ["the token URL of the connector configuration file does not begin with https:// - "
      "nothing was sent"]),
]


@pytest.mark.parametrize("name,setup,lines", CONNECTOR_CASES, ids=[c[0] for c in CONNECTOR_CASES])
def test_connector_file_faults(app, name, setup, lines):
    setup(app)
    result = app.run()
    expected = klv_lines(*lines) if name == "http token url" else klv_lines(*lines, UPDATE_FAILED)
    if name == "wrong key":
        # The cipher library's own error lines come first.
        assert "bad decrypt" in result.stderr
        result.stderr = result.stderr[result.stderr.index("klv: "):]
    assert_upload_then_stop(result, app, expected)
    assert app.services.requests() == []


def test_connector_without_control_key_comes_from_the_first_entry(app):
    # The chosen EMEA server has no connector file to give: it must come from the first entry.
    app.config({"ftp_servers": [app.server("AMER", "ftps", app.services.ftps.port),
                                app.server("EMEA", "ftp", app.services.ftp_no_control.port)]})
    result = app.run(["-u", "emea", CASE, app.archive])
    assert result.rc == 0, result.stderr
    assert events(app.services) == ["LOGIN anonymous",
                                    f"STORED {app.services.upload / f'{CASE}_{app.archive.name}'}",
                                    "LOGIN klv", f"SENT {app.services.control / '.connector'}"]


def test_connector_of_4095_bytes_and_credentials_of_239_characters(app):
    long_password = "&+ " * 79 + "pw"      # 239 characters: 256 bytes decoded
    values = {"password": encrypt(long_password)}
    text = app.connector(values)
    app.connector(text=text.rstrip("}") + " " * (4095 - len(text)) + "}")
    assert len((app.services.control / ".connector").read_bytes()) == 4095
    result = app.run()
    assert result.rc == 0, result.stderr
    body = app.services.requests()[0][2]
    assert body.endswith("&password=" + form(long_password) + "&scope=")
    assert long_password not in result.stdout + result.stderr


def test_token_url_over_1023_characters_is_cut(app):
    base = f"https://localhost:{app.services.https.port}/t/"
    url = base + "a" * (1100 - len(base))
    cut_path = url[:1023][len(f"https://localhost:{app.services.https.port}"):]
    app.services.answer(extra={cut_path: (200, json.dumps({
        "access_token": TOKEN, "token_type": "Bearer",
        "instance_url": "https://localhost:{port}"}))})
    app.connector({"authentication_url": url})
    result = app.run()
    assert result.rc == 0, result.stderr
    assert app.services.requests()[0][0] == f"POST {cut_path}"


# --- token and case answers ----------------------------------------------------------------

AUTH_FAILED = ("failed to authenticate with the Corvane Support system: refer to the "
               "klv_errors.log for details")
FORGED_MESSAGE = "bad\n2026-01-01 00:00:00 main [  1] ERROR forged\x1b[31m"
CASE_POST_FAILED = ("klv: failed to update the case in the Corvane Support system : refer to "
                    "the klv_errors.log for details\n")
ANSWER_CASES = [
    # (name, token answer, case answer, stderr, requests sent)
    ("token 401", (401, '{"error":"invalid_grant"}'), None, klv_lines(AUTH_FAILED), 1),
    ("token not json", (200, "<html>"), None,
     klv_lines("failed to load the returned JSON document"), 1),
    ("long access token", (200, json.dumps({"access_token": "T" * 300, "token_type": "Bearer",
                                            "instance_url": "https://localhost:{port}"})), None,
     klv_lines("the access token of the Corvane Support system is too long - nothing was sent"), 1),
    ("http instance url", (200, json.dumps({"access_token": TOKEN, "token_type": "Bearer",
                                            "instance_url": "http://localhost:{port}"})), None,
     klv_lines("the instance URL of the Corvane Support system does not begin with https:// - "
               "nothing was sent"), 1),
    ("case 500", None, (500, '{"status":0}'), CASE_POST_FAILED, 2),
    ("case not json", None, (200, "not json"),
     klv_lines("failed to load the returned JSON document"), 2),
    ("case status 1", None, (200, '{"status":1,"status_message":"x"}'),
     f"klv: update of case number {CASE} failed: x\n", 2),
    # The service's message holds a line break, a dated entry of its own and a terminal
    # escape: it stays one entry and one line, escaped, and no escape byte is written.
    ("case status forged", None, (200, json.dumps({
        "status": 1, "status_message": FORGED_MESSAGE})),
     f"klv: update of case number {CASE} failed: bad\\n2026-01-01 00:00:00 main [  1] ERROR "
     "forged\\x1b[31m\n", 2),
]


@pytest.mark.parametrize("name,token,case,stderr,sent", ANSWER_CASES,
                         ids=[c[0] for c in ANSWER_CASES])
def test_token_and_case_answers(app, name, token, case, stderr, sent):
    app.services.answer(token=token, case=case)
    app.settings({"version": 1, "marker": "before"})
    before = app.settings_file.read_bytes()
    result = app.run()
    assert_upload_then_stop(result, app, stderr)
    assert len(app.services.requests()) == sent
    assert app.settings_file.read_bytes() == before
    if name.startswith("case status"):
        # One entry, with the message the console line shows.
        assert [(e[0], e[2], e[3]) for e in result.error_entries()
                if "update of case number" in e[3] or "forged" in e[3]] == [
            ("main", "ERROR", stderr[len("klv: "):-1])]
        assert "\x1b" not in result.stdout + result.stderr + result.error_log
    if name == "long access token":
        assert "T" * 255 not in result.stdout + result.stderr + result.error_log
    # The token answer may hold a token and is not logged; the case answer holds none of
    # klv's secrets and is.
    if name == "token 401":
        assert f"{TOKEN_PATH} returned exit code: (401) [answer not logged: it may hold " \
               "secrets]" in result.error_log
    if name == "case 500":
        assert f'{CASE_PATH} returned exit code: (500) {{"status":0}}' in result.error_log


HOSTILE_TOKENS = [
    # (member, value): a line break would add a header line of the server's choosing.
    ("access_token", TOKEN + "\r\nX-Injected: from the token server"),
    ("access_token", TOKEN + "\nX-Injected: from the token server"),
    ("token_type", "Bearer\r\nX-Injected: from the token server"),
    ("token_type", "Bearer\x01"),
    ("access_token", TOKEN + "\x7f"),
]


@pytest.mark.parametrize("member,value", HOSTILE_TOKENS,
                         ids=["CR LF in access_token", "LF in access_token",
                              "CR LF in token_type", "0x01 in token_type", "0x7f in access_token"])
def test_token_answer_with_a_control_character_sends_no_case_request(app, member, value):
    answer = {"access_token": TOKEN, "token_type": "Bearer",
              "instance_url": "https://localhost:{port}", member: value}
    app.services.answer(token=(200, json.dumps(answer)))
    result = app.run()
    assert_upload_then_stop(result, app, klv_lines(AUTH_FAILED))
    assert [r[0] for r in app.services.requests()] == [f"POST {TOKEN_PATH}"]
    assert ("main", "ERROR", f"the {member} of the token answer holds a control character - "
            "nothing more was sent") in [(e[0], e[2], e[3]) for e in result.error_entries()]


@pytest.mark.parametrize("answer", ["{}", '{"status":0}', '{"status_message":"no status"}'])
def test_case_answers_without_failure_complete_the_update(app, answer):
    app.services.answer(case=(200, answer))
    result = app.run()
    assert (result.rc, result.stderr) == (0, "")
    assert result.stdout.endswith(f"klv: completed update of case number {CASE}\n")


def test_case_update_too_long_for_its_body_is_not_sent_cut(app):
    # The host lines alone nearly fill the body's 2047 bytes; with the description and the
    # product lines the body would be cut, so nothing is sent after the token request.
    app.settings({"version": 1, "system": {"operating_system": "o" * 1900, "version": "12"}})
    result = app.run()
    assert_upload_then_stop(result, app, klv_lines(
        "the case update would be longer than 2047 bytes - nothing was sent"))
    assert [r[0] for r in app.services.requests()] == [f"POST {TOKEN_PATH}"]


# --- core files ----------------------------------------------------------------------------

# Root without any capability: such a process may read the memory of another one of root
# exactly when that one is dumpable, whatever the machine does with core files.
CAPLESS = ["setpriv", "--bounding-set=-all", "--inh-caps=-all"]


def pid_running(binary):
    """The process that runs binary, or None."""
    for entry in pathlib.Path("/proc").iterdir():
        try:
            if entry.name.isdigit() and os.readlink(entry / "exe") == str(binary):
                return int(entry.name)
        except OSError:
            continue
    return None


def readable_without_capabilities(pid):
    read = subprocess.run(CAPLESS + ["cat", f"/proc/{pid}/environ"], capture_output=True)
    return read.returncode == 0


def core_limit(pid):
    for line in pathlib.Path(f"/proc/{pid}/limits").read_text().splitlines():
        if line.startswith("Max core file size"):
            return line.split()[4:6]
    return None


def wait_for(condition, what, seconds=60):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        found = condition()
        if found:
            return found
        time.sleep(0.05)
    pytest.fail(f"no {what} within {seconds} seconds")


def test_killed_with_the_credentials_in_memory_it_leaves_no_core_file_and_no_readable_memory(app):
    # The control: a dumpable process without capabilities is readable by the probe.
    control = subprocess.Popen(CAPLESS + ["sleep", "60"])
    try:
        sleep = shutil.which("sleep")
        wait_for(lambda: os.path.realpath(f"/proc/{control.pid}/exe") == os.path.realpath(sleep),
                 "control process")
        assert readable_without_capabilities(control.pid)
    finally:
        control.kill()
        control.wait()

    # klv joins the services' network without capabilities and with core files allowed; the
    # token stand-in holds its answer while klv holds the decrypted credentials.
    wrapper = app.klv.tmp / "in-network-without-capabilities"
    wrapper.write_text("#!/bin/sh\nexec %s %s %s \"$@\"\n" % (
        " ".join(app.services.network.prefix), " ".join(CAPLESS), app.binary))
    wrapper.chmod(0o755)
    app.services.answer(token=(200, json.dumps({"access_token": TOKEN, "token_type": "Bearer",
                                                "instance_url": "https://localhost:{port}"}),
                               90))
    working = app.klv.tmp / "working"
    working.mkdir()
    program_folder = sorted(app.folder.iterdir())
    started = time.time()
    with concurrent.futures.ThreadPoolExecutor(1) as pool:
        run = pool.submit(app.klv.run, ["-u", "amer", CASE, app.archive], program=wrapper,
                          setup="ulimit -c unlimited", cwd=working, timeout=240)
        pid = None
        try:
            wait_for(lambda: app.services.requests(), "token request")
            pid = wait_for(lambda: pid_running(app.binary), "klv process")
            limit = core_limit(pid)
            readable = readable_without_capabilities(pid)
        finally:
            if pid is not None:
                os.kill(pid, signal.SIGQUIT)
        result = run.result(timeout=240)
    assert result.rc == -signal.SIGQUIT, result.stderr
    assert limit == ["0", "0"]
    assert not readable

    # Every core file the run could have left, wherever the machine puts plain core files.
    pattern = pathlib.Path("/proc/sys/kernel/core_pattern").read_text().strip()
    candidates = [p for p in app.klv.tmp.rglob("*") if p.is_file()]
    if pattern.startswith("/") and pathlib.Path(pattern).parent.is_dir():
        candidates += [p for p in pathlib.Path(pattern).parent.iterdir()
                       if p.is_file() and p.stat().st_mtime >= started - 1]
    credentials = [v.encode() for v in CREDENTIALS.values()]
    leaks = [str(p) for p in candidates if any(c in p.read_bytes() for c in credentials)]
    assert leaks == []
    if not pattern.startswith("|"):
        assert sorted(app.folder.iterdir()) == program_folder
        assert list(working.iterdir()) == []
    assert_no_secret(result, app)
