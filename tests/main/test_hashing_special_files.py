#!/usr/bin/python3
"""The hashing mode on files that are not plain: FIFOs, devices and sockets are never read,
paths that cannot be hashed make the run fail as sha256sum does, odd names stay one line."""
import os
import pathlib
import shutil
import socket
import subprocess
import threading
import time

import pytest

from conftest import KLV_BINARY

NOT_READ = "not a regular file, not read"


def reference(path, shown):
    digest = subprocess.run(["sha256sum", "--", str(path)], check=True, capture_output=True,
                            text=True).stdout.split()[0]
    return f"{digest}  {shown}\n"


@pytest.fixture
def special(tmp_path):
    """A folder with a regular file, a subfolder, a FIFO, a copy of /dev/zero and a socket."""
    folder = tmp_path / "special"
    folder.mkdir()
    (folder / "a.txt").write_text("plain")
    (folder / "sub").mkdir()
    os.mkfifo(folder / "fifo")
    os.mknod(folder / "zero", 0o600 | 0o020000, os.makedev(1, 5))
    server = socket.socket(socket.AF_UNIX)
    server.bind(str(folder / "socket"))
    yield folder
    server.close()


@pytest.mark.parametrize("name", ["fifo", "zero", "socket"])
def test_a_special_file_named_on_the_command_line_is_not_read_and_fails_the_run(klv, special,
                                                                               name):
    path = special / name
    result = klv.run(["--hash", "sha256", path], timeout=60)
    assert result.rc == 1
    assert result.stdout == ""
    assert result.stderr == f"klv: {path}: {NOT_READ}\n"
    assert ("warning", f"{NOT_READ}: {path}") in [(e[2], e[3]) for e in result.error_entries()]


@pytest.mark.parametrize("pattern", ["{folder}/", "{folder}/*"])
def test_special_files_among_matches_are_skipped_with_a_warning(klv, special, pattern):
    result = klv.run(["--hash", "sha256", pattern.format(folder=special)], timeout=60)
    assert result.rc == 0, result.stderr
    assert result.stdout == reference(special / "a.txt", f"{special}/a.txt")
    warnings = sorted(e[3] for e in result.error_entries() if e[2] == "warning")
    assert warnings == sorted(f"{NOT_READ}: {special}/{name}"
                              for name in ("fifo", "zero", "socket"))
    # The subfolder keeps failing in the digest's read, with its entry.
    assert f"fread on file {special}/sub failed: Is a directory" in result.error_log


def test_a_named_file_that_cannot_be_read_fails_the_run_like_sha256sum(klv):
    result = klv.run(["--hash", "sha256", "/proc/self/mem"])
    assert (result.rc, result.stdout) == (1, "")
    assert result.stderr == "klv: /proc/self/mem: Input/output error\n"
    assert [e[3] for e in result.error_entries() if e[0] == "crypto"] == [
        "fread on file /proc/self/mem failed: Input/output error"]


def test_unreadable_files_among_matches_are_named_after_the_others_are_hashed(klv):
    result = klv.run(["--hash", "md5", "/proc/self/m*"])
    assert result.rc == 1
    assert result.stderr == "klv: /proc/self/mem: Input/output error\n"
    hashed = [line.split("  ", 1)[1] for line in result.stdout.splitlines()]
    assert "/proc/self/maps" in hashed and "/proc/self/mounts" in hashed
    assert "/proc/self/mem" not in hashed


@pytest.mark.parametrize("algorithm,tool", [("sha256", "sha256sum"), ("sha1", "sha1sum"),
                                            ("md5", "md5sum")])
def test_odd_names_print_as_the_coreutils_tools_print_them(klv, tmp_path, algorithm, tool):
    folder = tmp_path / "odd"
    folder.mkdir()
    # A carriage return followed by a digest and a path would draw a forged line over the
    # real one on a terminal.
    forged = "x\r" + "0" * 64 + "  passwd"
    names = ["two\nlines.txt", "back\\slash.txt", "carriage\rreturn.txt", "esc\x1bape.txt",
             forged + ".txt", "plain.txt"]
    for name in names:
        (folder / name).write_text(name)

    def coreutils(paths):
        return subprocess.run([tool, "--"] + paths, check=True, capture_output=True).stdout

    for name in names[:4]:
        named = str(folder / name)
        result = klv.run(["--hash", algorithm, named])
        assert (result.rc, result.stdout.encode()) == (0, coreutils([named])), name
    assert "\r" not in klv.run(["--hash", algorithm, str(folder / forged) + ".txt"]).stdout

    result = klv.run(["--hash", algorithm, f"{folder}/*.txt"])
    assert result.rc == 0, result.stderr
    listed = [f"{folder}/{name}" for name in os.listdir(folder)]
    assert result.stdout.encode() == coreutils(listed)
    assert len(result.stdout.splitlines()) == len(names)
    # The tool reads klv's lines back and finds every file.
    sums = tmp_path / "sums"
    sums.write_bytes(result.stdout.encode())
    check = subprocess.run([tool, "-c", str(sums)], capture_output=True)
    assert check.returncode == 0, check.stdout + check.stderr


def test_names_met_in_a_listing_reach_the_error_log_escaped(klv, tmp_path):
    # A name holds whatever bytes its owner chose: in an entry a line break cannot forge an
    # entry of its own, nor an escape sequence reach the log as it is.
    folder = tmp_path / "names"
    folder.mkdir()
    os.mkfifo(folder / "fifo\n2026-01-01 00:00:00 main [  1] ERROR forged\x1b[31m")
    (folder / "sub\x1b[31m").mkdir()
    result = klv.run(["--hash", "sha256", f"{folder}/"], timeout=60)
    assert (result.rc, result.stdout, result.stderr) == (0, "", "")
    assert not [line for line in result.error_log.splitlines() if line.startswith("2026-01-01")]
    assert "\x1b" not in result.error_log
    entries = [(e[0], e[2], e[3]) for e in result.error_entries()]
    assert ("main", "warning", f"{NOT_READ}: {folder}/fifo\\n2026-01-01 00:00:00 main [  1] "
                               "ERROR forged\\x1b[31m") in entries
    assert ("crypto", "ERROR", f"fread on file {folder}/sub\\x1b[31m failed: Is a directory") \
        in entries


def test_a_folder_is_read_through_its_checked_descriptor_never_opened_again(klv, tmp_path):
    # The race of a folder swapped for a FIFO between the checked open and the read, made
    # certain: the checked open is held back (strace), the folder is swapped meanwhile. Were
    # the path opened again, the run would wait on the FIFO forever.
    strace = shutil.which("strace")
    if strace is None:
        pytest.skip("strace is not installed")
    folder = tmp_path / "swapped"
    folder.mkdir()
    finished = {}
    runner = threading.Thread(target=lambda: finished.update(result=klv.run(
        ["-f", "-qq", "-o", "/dev/null", "-P", folder, "-e", "trace=openat",
         "-e", "inject=openat:delay_exit=3000000:when=1", KLV_BINARY, "--hash", "sha256",
         folder], program=strace, env={"ASAN_OPTIONS": "detect_leaks=0"}, timeout=120)))
    runner.start()
    try:
        deadline = time.monotonic() + 60
        while not holds_open(folder) and time.monotonic() < deadline:
            time.sleep(0.01)
        assert holds_open(folder), "the checked open never happened"
        folder.rename(tmp_path / "moved")
        os.mkfifo(folder)
        runner.join(timeout=30)
    finally:
        if runner.is_alive():
            # A reader waiting on the FIFO gets its end of input and the run ends (ENXIO:
            # no reader, the run is only slow).
            try:
                os.close(os.open(folder, os.O_WRONLY | os.O_NONBLOCK))
            except OSError:
                pass
        runner.join(timeout=60)
    result = finished["result"]
    assert result.rc == 1
    assert result.stderr == f"klv: {folder}: Is a directory\n"
    assert [e[3] for e in result.error_entries() if e[0] == "crypto"] == [
        f"fread on file {folder} failed: Is a directory"]


def holds_open(path):
    """Whether some process has path open."""
    for fd_folder in pathlib.Path("/proc").glob("[0-9]*/fd"):
        try:
            for fd in fd_folder.iterdir():
                if os.readlink(fd) == str(path):
                    return True
        except OSError:
            continue
    return False
