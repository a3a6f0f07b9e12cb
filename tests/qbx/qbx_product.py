"""Pieces the backup product's black-box suites share: an installed backup product (its
program file and product configuration file bound over the host's folders), the REST
stand-in with answers of every block, and the report texts the blocks write."""
import json
import pathlib
import re
import tarfile

from rest_mock import RestMock

TOKEN = "tok-SECRET-8d1f2a9c"
PRODUCT_KEY = "PK-SECRET-4711-0815"
SHARE_PASSWORD = "SHARE-SECRET-pw"
FAILURE = "failed to retrieve data - refer to the klv_errors.log for details"

VERSION = {"api_version": "v1", "socket": "eth0", "remote_enabled": True}
LICENSE = {"user": "Ann Smith", "company": "Acme Ltd", "status": 0, "trial": True,
           "days_left": 12, "call_home": 0, "product_key": PRODUCT_KEY}
NOTIFY = {"email_active": True, "notify_email": "ops@example.com", "notify_subj": "[QBX]",
          "email_options": [2, 100], "sms_active": True, "notify_sms": "sms.example.com",
          "sms_options": [2, 3]}
SMTP = {"address": "mail.example.com", "port": 587, "username": "mailer",
        "from_email": "qbx@example.com", "tls": True, "ssl": False}
DESTINATIONS = [
    {"store_type": 0, "name": "Local disk", "path": "/backups", "is_default": True},
    {"store_type": 1, "name": "NAS", "path": f"smb://backup:{SHARE_PASSWORD}@nas/qbx",
     "username": "backup", "policy": "p-1"},
    {"store_type": 7, "name": "Odd", "path": "x", "username": "nobody"},
]


def pad(text, width):
    return text.ljust(width)


def item(label, value):
    return f"  {pad(label, 18)}  {value}\n"


def licence_block(name, company, status, kind, enabled):
    return ("License:".ljust(20) + "\n" + item("Name:", name) + item("Organisation:", company) +
            item("License status:", status) + item("License type:", kind) + "\n" +
            "Remote access:".ljust(20) + "\n" + item("Enabled:", enabled) + "\n")


LICENCE_FAILURE = "License:".ljust(20) + "\n" + f"  {FAILURE}\n\n"
NOTIFY_HEADING = "  Notification settings:\n"
DESTINATIONS_HEAD = ("  Destinations:\n    " + pad("Type", 20) + "  " + pad("Description", 40) +
                     "  " + pad("Destination", 40) + "  User Name\n")
CONFIG_FAILURE = f"    {FAILURE}\n\n"


def destination_row(kind, name, mark, path, user):
    return f"    {pad(kind, 20)}  {pad(name, 40)} {mark}{pad(path, 40)}  {user}\n"


def full_licence():
    return licence_block("Ann Smith", "Acme Ltd", "active", "trial (12 days remaining)",
                         "yes, on interface eth0")


def full_notifications():
    return (NOTIFY_HEADING + "    [X]  Notify using email (SMTP)\n" +
            "         " + pad("Send email to:", 30) + "  ops@example.com\n" +
            "         " + pad("Prefix email subject with:", 30) + "  [QBX]\n" +
            "         " + pad("Prefix email body with:", 30) + "  [QBX]\n\n" +
            "         [X]  " + pad("On backup finished", 20) + "    [X]  Daily reports\n" +
            "         [ ]  " + pad("On backup failure", 20) + "    [ ]  Weekly reports\n" +
            " " * 34 + "    [ ]  Monthly reports\n" + "\n" +
            "    [X]  Notify using text messaging (SMS)\n" +
            "         " + pad("SMS gateway:", 20) + "  sms.example.com\n\n" +
            "         [X]  " + pad("On backup finished", 20) + "\n" +
            "         [X]  " + pad("On backup failure", 20) + "\n" + "\n" +
            "    SMTP settings:\n" +
            "      " + pad("Hostname:", 20) + "  mail.example.com:587\n" +
            "      " + pad("Username:", 20) + "  mailer\n" +
            "      " + pad("From email address:", 20) + "  qbx@example.com\n" +
            "      " + pad("Connection security:", 20) + "  TLS\n" + "\n")


def full_destinations():
    return (DESTINATIONS_HEAD +
            destination_row("Local Volume", "Local disk", "*", "/backups", "") +
            destination_row("Network Share", "NAS (Overmoor Policy)", " ",
                            "smb://backup:***@nas/qbx", "backup") +
            destination_row("unknown", "Odd", " ", "x", "") + "\n")


class BackupProduct:
    """An installed backup product beside a REST stand-in, for Klv.run."""

    def __init__(self, klv, tmp, config=None, installed=True, **mock_options):
        self.klv = klv
        self.tmp = pathlib.Path(tmp)
        self.mock = RestMock(tmp, **mock_options)
        self.program = self.mock.scratch_program()
        self.installed = installed
        self.opt = self.tmp / "opt-corvane"
        program_file = self.opt / "qbx" / "bin" / "qbx_service"
        program_file.parent.mkdir(parents=True, exist_ok=True)
        program_file.write_text("#!/bin/sh\n")
        program_file.chmod(0o755)
        self.etc = self.tmp / "etc-opt-corvane"
        (self.etc / "qbx").mkdir(parents=True, exist_ok=True)
        self.configure({"rest_port": 13581, "admin_token": TOKEN} if config is None else config)

    def configure(self, config):
        """The product configuration file: a dict is written as JSON, a text as it is, None
        removes the file."""
        path = self.etc / "qbx" / "qbx_config.json"
        if config is None:
            if path.exists():
                path.unlink()
            return
        path.write_text(config if isinstance(config, str) else json.dumps(config))
        path.chmod(0o600)

    def answer_all(self, version="v1"):
        self.mock.answer("/qbx/version/", body=VERSION)
        for name, body in (("license", LICENSE), ("notify", NOTIFY), ("smtp", SMTP),
                           ("destination", DESTINATIONS)):
            self.mock.answer(f"/qbx/{version}/{name}/", body=body)

    def run(self, args=("-s", "-A"), serve=True, setup="", **options):
        """setup: shell lines run after the stand-in has started, right before klv."""
        binds = {"/etc/opt/Corvane": self.etc}
        if self.installed:
            binds["/opt/Corvane"] = self.opt
        lines = [self.mock.setup() if serve else "", setup]
        return self.klv.run(list(args), binds=binds, net=True,
                            setup="\n".join(line for line in lines if line),
                            program=self.program, **options)


def section(report):
    """The backup product's section of the report: from its banner to the next banner."""
    start = report.index("CORVANE SENTREL QBX\n\n")
    end = report.find("-" * 80 + "\n", start)
    return report[start:] if end < 0 else report[start:end]


def blocks_in_order(text, *pieces):
    """True when every piece occurs in text, each after the one before."""
    position = 0
    for piece in pieces:
        found = text.find(piece, position)
        if found < 0:
            return False
        position = found + len(piece)
    return True


def everything_written(result):
    """Console, every file in the output folder and every member of its archives, as text."""
    texts = {"stdout": result.stdout, "stderr": result.stderr}
    for path in sorted(result.root.rglob("*")):
        if path.is_file() and not path.name.endswith(".tar.gz"):
            texts[str(path)] = path.read_bytes().decode("latin-1")
    for archive in result.archives():
        with tarfile.open(archive) as tar:
            for member in tar.getmembers():
                if member.isfile():
                    data = tar.extractfile(member).read()
                    texts[f"{archive.name}:{member.name}"] = data.decode("latin-1")
    return texts


def leaks(result, *secrets):
    """(where, secret) for every secret found in anything the run wrote."""
    return [(where, secret) for where, text in everything_written(result).items()
            for secret in secrets if secret in text]


def daemon_line_follows(text, block):
    """The block stands right after the Package line and right before the daemon line."""
    return re.search(r"Package: +  [^\n]*\n" + re.escape(block) + r"Daemon: ", text) is not None
