"""Shared harness of the black-box suites.

Every run of klv happens as root inside a private mount namespace: a temporary folder is
bound over /var/opt, fixture files are bound over host files, stub tools go first on PATH.
The machine's own /var/opt and host files are never touched; a namespace that cannot be set
up fails the test instead of running against the real system.
"""
import os
import pathlib
import shlex
import shutil
import subprocess
import uuid

import pytest

SOURCE_DIR = pathlib.Path(os.environ.get("KLV_SOURCE_DIR", pathlib.Path(__file__).parent.parent))
KLV_BINARY = pathlib.Path(os.environ.get("KLV_BINARY", SOURCE_DIR / "build" / "klv"))
CORPUS_DIR = SOURCE_DIR.parent / "shared" / "corpus"
MARKER = ".klv-test-root"
NOBODY = 65534

# Variables that would leak the caller's set-up into a run.
SCRUBBED_VARIABLES = ("LANGUAGE", "LC_ALL", "LC_MESSAGES", "LC_NUMERIC", "LC_TIME",
                      "CURL_CA_BUNDLE", "SSL_CERT_FILE", "SSL_CERT_DIR", "SUDO_USER",
                      "http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ftp_proxy",
                      "all_proxy", "no_proxy")

# The package listing of PACKAGES costs a pipeline of four programs per installed package
# (hundreds on a build machine), and nearly every run pays it. Unless a suite asks for the
# real list (real_package_list) or puts its own dpkg-query on PATH, runs see these three
# packages; every other dpkg-query call (the product probes) reaches the real tool.
REAL_DPKG_QUERY = shutil.which("dpkg-query") or "/usr/bin/dpkg-query"
SHORT_PACKAGE_LIST = f"""#!/bin/sh
case "$1 $2" in
"--show --showformat="*)
  printf 'base-files\t12.4+deb12u5\tBase Maintainers <base@example.org>\n'
  printf 'coreutils\t9.1-1\tCore Maintainers <core@example.org>\n'
  printf 'tar\t1.34+dfsg-1.2\tArchive Maintainers <tar@example.org>\n'
  exit 0 ;;
esac
exec {REAL_DPKG_QUERY} "$@"
"""


class Result:
    """What one run left behind: exit status, console output and the private /var/opt."""

    def __init__(self, completed, root):
        self.rc = completed.returncode
        self.stdout = completed.stdout
        self.stderr = completed.stderr
        self.root = root                           # what was /var/opt inside the run
        self.out = root / "Corvane" / "klv"        # the output folder
        self.logs = self.out / "logs"

    @property
    def error_log(self):
        return (self.logs / "klv_errors.log").read_text(errors="replace")

    @property
    def report(self):
        return (self.logs / "klv.log").read_text(errors="replace")

    def error_entries(self):
        """Error-log entries as (module, line, severity, message) tuples."""
        entries = []
        for line in self.error_log.splitlines():
            if len(line) < 20 or line[4] != "-" or line[19] != " ":
                continue   # the empty line after a message with its own line break
            module = line[20:36].rstrip()
            bracket = line.index("]", 37)
            number = line[38:bracket].strip()
            severity = line[bracket + 2:bracket + 22].rstrip()
            entries.append((module, number, severity, line[bracket + 23:]))
        return entries

    def archives(self):
        return sorted(self.out.glob("klv_*.tar.gz"))


class Klv:
    """Runs the built klv in a private namespace.

    run(args, binds={host_path: fixture}, stubs={name: script}, hide=[host_path],
        hostname=..., env={...}, user=uid, net=False, setup="shell", cwd=..., program=...)
    A bind target that the host lacks is added to its folder as a link to the fixture.
    Unless real_package_list is set, the package listing is a short fixed one (see
    SHORT_PACKAGE_LIST).
    With own_processes set (on the object or per run), the run has a process namespace of
    its own, so ps sees only the run's processes (not those of runs beside it); the setup's
    background processes end with the run.
    """

    own_processes = False
    real_package_list = False

    def __init__(self, tmp):
        self.tmp = pathlib.Path(tmp)
        self.var_opt = self.tmp / "var-opt"
        self.var_opt.mkdir(mode=0o755)
        self.stub_dir = self.tmp / "stubs"
        self.stub_dir.mkdir()
        self._hidden = 0

    def stub(self, name, script):
        """A tool placed first on PATH; script is the file's whole text."""
        path = self.stub_dir / name
        path.write_text(script)
        path.chmod(0o755)
        return path

    def fixture(self, name, text, mode=0o644):
        path = self.tmp / "fixtures" / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text)
        path.chmod(mode)
        return path

    def _hide_script(self, target):
        """Shell lines that make target vanish (see _shadow_script)."""
        return self._shadow_script(pathlib.Path(target).parent, hide={pathlib.Path(target).name})

    def _shadow_script(self, folder, hide=(), add=None):
        """Shell lines that replace folder by a copy made of links to every entry but those
        in hide, reached through a second bind of the original, plus a link for each
        name: source of add (so a fixture can stand where the host has no file)."""
        folder = pathlib.Path(folder)
        self._hidden += 1
        base = self.tmp / f"hide{self._hidden}"
        original = base / "orig"
        shadow = base / "shadow"
        original.mkdir(parents=True)
        shadow.mkdir()
        add = add or {}
        for entry in os.listdir(folder):
            if entry not in hide and entry not in add:
                os.symlink(original / entry, shadow / entry)
        for name, source in add.items():
            os.symlink(pathlib.Path(source).resolve(), shadow / name)
        return [f"mount --bind {shlex.quote(str(folder))} {shlex.quote(str(original))}",
                f"mount --bind {shlex.quote(str(shadow))} {shlex.quote(str(folder))}"]

    def run(self, args=(), *, binds=None, stubs=None, hide=(), hostname=None, env=None,
            user=None, net=False, setup="", cwd=None, program=None, timeout=300, input=None,
            own_processes=None):
        if os.geteuid() != 0:
            pytest.fail("black-box runs need root to set up their private namespace")
        if not KLV_BINARY.exists():
            pytest.fail(f"klv binary not found at {KLV_BINARY}")
        for name, script in (stubs or {}).items():
            self.stub(name, script)
        if not self.real_package_list and not (self.stub_dir / "dpkg-query").exists():
            self.stub("dpkg-query", SHORT_PACKAGE_LIST)
        marker = f"{MARKER}-{uuid.uuid4().hex}"   # one per run: runs may overlap
        (self.var_opt / marker).write_text("")

        lines = ["set -e",
                 f"mount --bind {shlex.quote(str(self.var_opt))} /var/opt",
                 # Proof that the bind took: never run against the real /var/opt.
                 f"test -e /var/opt/{marker}",
                 f"rm -f /var/opt/{marker}"]
        # A bind target the host lacks, and every hidden path, is placed through one shadow
        # of its folder.
        shadows = {}
        for target, source in (binds or {}).items():
            if os.path.lexists(target):
                lines.append(f"mount --bind {shlex.quote(str(source))} {shlex.quote(str(target))}")
            else:
                target = pathlib.Path(target)
                shadows.setdefault(target.parent, (set(), {}))[1][target.name] = source
        for target in hide:
            target = pathlib.Path(target)
            shadows.setdefault(target.parent, (set(), {}))[0].add(target.name)
        for folder, (hidden, added) in shadows.items():
            lines.extend(self._shadow_script(folder, hide=hidden, add=added))
        if hostname is not None:
            lines.append(f"hostname {shlex.quote(hostname)}")
        if net:
            lines.append("ip link set lo up")
        if setup:
            lines.append(setup)
        if cwd is not None:
            lines.append(f"cd {shlex.quote(str(cwd))}")
        launcher = ""
        if user is not None:
            launcher = f"setpriv --reuid={user} --regid={user} --clear-groups "
        lines.append(f'exec {launcher}"$@"')

        namespace = ["unshare", "--mount", "--propagation", "private"]
        if hostname is not None:
            namespace.append("--uts")
        if net:
            namespace.append("--net")
        if self.own_processes if own_processes is None else own_processes:
            namespace += ["--pid", "--fork", "--mount-proc"]

        environment = {k: v for k, v in os.environ.items() if k not in SCRUBBED_VARIABLES}
        environment.update({"LANG": "C.UTF-8", "HOME": "/root",
                            "PATH": f"{self.stub_dir}:{os.environ.get('PATH', '/usr/bin:/bin')}"})
        for key, value in (env or {}).items():
            if value is None:
                environment.pop(key, None)
            else:
                environment[key] = value

        command = namespace + ["--", "/bin/sh", "-c", "\n".join(lines), "klv-test",
                               str(program or KLV_BINARY)] + [str(a) for a in args]
        # Bytes, decoded here: text mode would turn the progress bar's carriage returns into
        # line breaks.
        if isinstance(input, str):
            input = input.encode()
        completed = subprocess.run(command, env=environment, capture_output=True,
                                   timeout=timeout, input=input)
        completed.stdout = completed.stdout.decode(errors="replace")
        completed.stderr = completed.stderr.decode(errors="replace")
        if (self.var_opt / marker).exists():
            (self.var_opt / marker).unlink()
            pytest.fail("the private namespace could not be set up:\n" + completed.stderr)
        return Result(completed, self.var_opt)


@pytest.fixture
def klv(tmp_path):
    return Klv(tmp_path)


@pytest.fixture
def corpus_dir():
    if not CORPUS_DIR.is_dir():
        pytest.skip("the shared corpus folder is absent")
    return CORPUS_DIR
