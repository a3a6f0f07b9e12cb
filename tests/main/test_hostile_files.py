#!/usr/bin/python3
"""Links and special files planted in the output folder: nothing is written or deleted
through them, nothing hangs, and a settings file that cannot be written names its cause."""
import hashlib
import json
import os
import shutil
import socket

import pytest

from conftest import KLV_BINARY

OUT = "/var/opt/Corvane/klv"


def digest(path):
    return hashlib.sha256(path.read_bytes()).hexdigest()


def victim(tmp_path, name="victim.txt"):
    """A file outside the scratch /var/opt that nothing may change."""
    path = tmp_path / "victims" / name
    path.parent.mkdir(exist_ok=True)
    path.write_text("precious content\n")
    return path, digest(path)


def output_folder(klv):
    out = klv.var_opt / "Corvane" / "klv"
    out.mkdir(parents=True, exist_ok=True)
    return out


def test_a_link_planted_as_the_temporary_settings_file_is_not_written_through(klv, tmp_path):
    target, before = victim(tmp_path)
    out = output_folder(klv)
    os.symlink(target, out / ".settings.new")
    result = klv.run(["-s", "-A"])
    assert result.rc == 0, result.stderr
    assert digest(target) == before
    settings = out / ".settings"
    assert settings.is_file() and not settings.is_symlink()
    assert json.loads(settings.read_text())["version"] == 1
    assert not os.path.lexists(out / ".settings.new")


def test_fifos_planted_as_settings_files_neither_hang_the_run_nor_are_read(klv):
    out = output_folder(klv)
    os.mkfifo(out / ".settings")
    os.mkfifo(out / ".settings.new")
    result = klv.run(["-s", "-A"])    # a hang ends at the harness's time-out
    assert result.rc == 0, result.stderr
    assert (f"klv: the settings file is not a regular file and is replaced: {OUT}/.settings\n"
            in result.stderr)
    settings = out / ".settings"
    assert settings.is_file()
    assert json.loads(settings.read_text())["last_archive_file"] is None
    assert not os.path.lexists(out / ".settings.new")


def test_a_settings_file_that_is_a_link_is_not_read_through(klv, tmp_path):
    # Root's own JSON file elsewhere: its values must not steer the run, nor may it change.
    target = tmp_path / "elsewhere.json"
    target.write_text('{"version": 1, "last_archive_file": null, "steered": true}\n')
    before = digest(target)
    out = output_folder(klv)
    os.symlink(target, out / ".settings")
    result = klv.run(["-s", "-A"])
    assert result.rc == 0, result.stderr
    assert (f"klv: the settings file is not a regular file and is replaced: {OUT}/.settings\n"
            in result.stderr)
    settings = out / ".settings"
    assert settings.is_file() and not settings.is_symlink()
    assert "steered" not in json.loads(settings.read_text())
    assert digest(target) == before


def test_a_settings_file_that_cannot_be_written_back_names_the_call_and_its_cause(klv):
    out = output_folder(klv)
    (out / ".settings").mkdir()
    (out / ".settings" / "keep").write_text("x")
    result = klv.run(["-s", "-A"])
    assert result.rc == 0, result.stderr
    messages = [(e[2], e[3]) for e in result.error_entries()]
    failed = messages.index(("ERROR", "failed to write the settings file"))
    assert messages[failed - 1] == (
        "ERROR", f"rename of {OUT}/.settings.new to {OUT}/.settings failed: Is a directory")
    assert not os.path.lexists(out / ".settings.new")


@pytest.mark.parametrize("level", ["/var/opt/Corvane", OUT, OUT + "/logs"])
def test_a_folder_made_by_a_run_started_at_the_same_instant_counts_as_made(klv, level):
    # The race of two first runs, made certain: the existence test of one folder says
    # "missing" although another run has just made it, so mkdir meets EEXIST. (The leak
    # checker of a sanitizer build cannot run under ptrace.)
    strace = shutil.which("strace")
    if strace is None:
        pytest.skip("strace is not installed")
    (klv.var_opt / "Corvane" / "klv" / "logs").mkdir(parents=True)
    result = klv.run(["-f", "-qq", "-o", "/dev/null", "-P", level, "-e", "trace=newfstatat",
                      "-e", "inject=newfstatat:error=ENOENT:when=1", KLV_BINARY, "-s", "-A"],
                     program=strace, env={"ASAN_OPTIONS": "detect_leaks=0"})
    assert result.rc == 0, result.stderr
    assert "File exists" not in result.stderr
    assert "logging disabled" in result.error_log


def folder_state(folder):
    return {p.name: digest(p) for p in folder.iterdir()}


@pytest.mark.parametrize("level", ["Corvane", "Corvane/klv", "Corvane/klv/logs"])
def test_a_link_that_someone_else_planted_on_the_way_to_the_logs_is_refused(klv, tmp_path,
                                                                           level):
    target = tmp_path / "victims"
    victim(tmp_path, "a.txt")
    victim(tmp_path, "klv_errors.log")
    before = folder_state(target)
    link = klv.var_opt / level
    link.parent.mkdir(parents=True, exist_ok=True)
    os.symlink(target, link)
    os.lchown(link, 65534, 65534)
    result = klv.run(["-s"])
    assert result.rc == 1
    assert result.stderr == ("klv: refusing a symbolic link that neither root nor the running "
                             f"user owns: /var/opt/{level}\n")
    assert folder_state(target) == before


def test_a_link_that_root_made_is_followed(klv):
    # The other disk lies in root's own folders: the folders a link leads through are held
    # to the same rule as the rest of the way.
    moved = klv.var_opt / "other-disk"
    moved.mkdir()
    (klv.var_opt / "Corvane").mkdir()
    os.symlink("/var/opt/other-disk", klv.var_opt / "Corvane" / "klv")
    result = klv.run(["-s", "-A"])
    assert result.rc == 0, result.stderr
    assert "logging disabled" in (moved / "logs" / "klv_errors.log").read_text()


def planted_archive_names(hostname, minutes):
    """The archive names of this minute and the following ones: a run that reaches its archive
    step within that many minutes uses one of them, however slow it is under load."""
    import time
    now = time.time()
    return [f"klv_{hostname}_{time.strftime('%Y%m%dT%H%MZ', time.gmtime(now + 60 * shift))}"
            ".tar.gz" for shift in range(minutes + 1)]


@pytest.mark.parametrize("kind", ["link", "fifo", "folder"])
def test_an_entry_planted_at_the_archive_name_is_removed_so_tar_makes_a_new_file(klv, tmp_path,
                                                                                kind):
    target, before = victim(tmp_path)
    out = output_folder(klv)
    names = planted_archive_names("klv-host", 3)
    for name in names:
        if kind == "link":
            os.symlink(target, out / name)
        elif kind == "fifo":
            os.mkfifo(out / name)
        else:
            (out / name).mkdir()
    result = klv.run(["-s"], hostname="klv-host", timeout=170)
    assert result.rc == 0, result.stderr
    assert digest(target) == before
    [archive] = [p for p in result.archives() if p.is_file() and not p.is_symlink()]
    assert archive.stat().st_size > 0
    warned = [e[3] for e in result.error_entries() if e[2] == "warning"]
    assert ("an entry that is not a regular file stood at the archive name and is removed: "
            f"{OUT}/{archive.name}") in warned


def test_a_settings_file_that_cannot_be_opened_gets_the_loaders_entry_and_is_replaced(klv):
    out = output_folder(klv)
    server = socket.socket(socket.AF_UNIX)
    # Bound by a name relative to the folder: a socket's full path is limited to 107 bytes.
    here = os.getcwd()
    os.chdir(out)
    try:
        server.bind(".settings")
    finally:
        os.chdir(here)
    try:
        result = klv.run(["-s", "-A"])
    finally:
        server.close()
    assert result.rc == 0, result.stderr
    assert (f"klv: fopen on {OUT}/.settings failed: No such device or address\n\n"
            in result.stderr)
    settings = out / ".settings"
    assert settings.is_file()
    assert json.loads(settings.read_text())["last_archive_file"] is None
