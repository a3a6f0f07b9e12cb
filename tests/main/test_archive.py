#!/usr/bin/python3
"""The archive step: name, members and their order, quoting, tar's exit codes, the lock."""
import json
import re
import tarfile
import threading
import time

import pytest

from conftest import KLV_BINARY

ORDERING = ["qbx_flashrun_gui.log", "qbx_mount_gui.log", "qbx_gui.log", "mxinst.log",
            "crvinst.log"]


def members(archive):
    with tarfile.open(archive) as tar:
        return [m.name for m in tar.getmembers() if m.name != "/var/log/syslog"]


def test_archive_name_members_and_order(klv, tmp_path):
    data = tmp_path / "data"
    data.mkdir()
    names = ["zzz.txt", "aaa.txt"] + list(reversed(ORDERING))
    for name in names:
        (data / name).write_text(name)
    args = ["-s"]
    for name in names:
        args += ["-i", str(data / name)]
    args += ["-i", str(data / "aaa.txt")]                 # a duplicate goes in once
    result = klv.run(args, hostname="Klv-Test-HOST")
    assert result.rc == 0, result.stderr
    [archive] = result.archives()
    assert re.fullmatch(r"klv_klv-test-host_\d{8}T\d{4}Z\.tar\.gz", archive.name)
    listed = members(archive)
    assert listed[:5] == [str(data / n) for n in ORDERING]
    rest = listed[5:]
    assert rest == sorted(rest)
    assert rest.count(str(data / "aaa.txt")) == 1
    assert "/var/opt/Corvane/klv/logs/klv_errors.log" in rest
    assert "/var/opt/Corvane/klv/logs/klv.log" in rest
    assert json.loads((result.out / ".settings").read_text())["last_archive_file"] == \
        f"/var/opt/Corvane/klv/{archive.name}"


def test_error_log_is_suspended_around_tar(klv):
    result = klv.run(["-s"])
    messages = [e[3] for e in result.error_entries()]
    i = messages.index("logging suspended")
    assert "archive creation commenced" in messages[:i]
    assert messages[i + 1] == "logging resumed"
    assert "archive creation completed" in messages[i + 1:]
    [archive] = result.archives()
    with tarfile.open(archive) as tar:
        archived = tar.extractfile("/var/opt/Corvane/klv/logs/klv_errors.log").read().decode()
    assert archived.splitlines()[-1].endswith("logging suspended")


def test_hostile_path_reaches_tar_unchanged_and_runs_nothing(klv, tmp_path):
    folder = tmp_path / "a folder with blanks"
    folder.mkdir()
    hostile = folder / "a'b;touch PWNED;$(id) \"q\" `x`.log"
    hostile.write_text("hostile")
    result = klv.run(["-s", "-i", str(hostile)], cwd=tmp_path)
    assert result.rc == 0, result.stderr
    assert str(hostile) in members(result.archives()[0])
    assert not (tmp_path / "PWNED").exists()
    assert not (KLV_BINARY.parent / "PWNED").exists()


FORGED = "\n2026-01-01 00:00:00 main [  1] ERROR forged\x1b[31m"


def test_debug_entry_of_the_command_line_shows_queued_names_escaped(klv, tmp_path):
    # Queued names (a manifest's wildcard matches, -i paths) may hold any byte: in the debug
    # entry a line break cannot forge an entry, nor an escape reach the log as it is.
    hostile = tmp_path / f"x{FORGED}.log"
    hostile.write_text("hostile")
    result = klv.run(["-s", "--debug-archive", "-i", str(hostile)])
    assert result.rc == 0, result.stderr
    assert str(hostile) in members(result.archives()[0])
    assert not [line for line in result.error_log.splitlines() if line.startswith("2026-01-01")]
    assert "\x1b" not in result.error_log
    [command] = [e[3] for e in result.error_entries() if e[2] == "debug" and "tar " in e[3]]
    assert f'"{tmp_path}/x\\n2026-01-01 00:00:00 main [  1] ERROR forged\\x1b[31m.log"' in command


def test_relative_include_paths_are_resolved_against_the_program_folder(klv, tmp_path):
    result = klv.run(["-s", "-i", "etc/klv_site.json"], cwd=tmp_path)
    assert "etc/klv_site.json" in members(result.archives()[0])


TAR_RECORDER = """#!/bin/sh
printf '%s\\n' "$@" > "{record}"
{ending}
"""


@pytest.mark.parametrize("ending,severity,message,built", [
    ("exit 1", "warning", "tar returned a non-fatal error: exit code is 1", True),
    ("exit 2", "ERROR", "tar returned a fatal error: exit code is 2", False),
    ("exit 5", "ERROR", "tar returned an error: exit code is 5", False),
    # Ended by a signal: 128 plus the signal number, as the shell reports it.
    ("kill -KILL $$", "ERROR", "tar returned an error: exit code is 137", False),
])
def test_tar_exit_codes(klv, tmp_path, ending, severity, message, built):
    record = tmp_path / "tar-args"
    klv.stub("tar", TAR_RECORDER.format(record=record, ending=ending))
    result = klv.run([])
    # An archive that tar could not make completely is a failure of the run.
    assert result.rc == (0 if built else 1), result.stderr
    assert (severity, message) in [(e[2], e[3]) for e in result.error_entries()]
    assert ("upload the generated archive" in result.stdout) == built
    assert "diagnostics generation completed" in result.stdout
    assert ("klv: the archive could not be created - refer to the klv_errors.log for "
            "details\n" in result.stderr) == (not built)
    args = record.read_text().splitlines()
    assert re.fullmatch(r"/var/opt/Corvane/klv/klv_.*\.tar\.gz", args[1])
    assert args[:5] == ["czPf", args[1], "--ignore-failed-read", "--", "/var/log/syslog"]
    last = json.loads((result.out / ".settings").read_text())["last_archive_file"]
    assert last == (args[1] if built else None)


def test_a_status_that_cannot_be_obtained_is_an_error(klv):
    # With SIGCHLD ignored the children are reaped at once and pclose has no status to give.
    launcher = ("import os, signal, sys; signal.signal(signal.SIGCHLD, signal.SIG_IGN); "
                "os.execv(sys.argv[1], sys.argv[1:])")
    result = klv.run(["-c", launcher, KLV_BINARY], program="/usr/bin/python3")
    assert result.rc == 0, result.stderr
    assert ("ERROR", "call to tar failed: wait4 returned an error, or some other error is "
                     "detected") in [(e[2], e[3]) for e in result.error_entries()]
    assert "diagnostics generation completed" in result.stdout
    assert "upload the generated archive" not in result.stdout
    last = json.loads((result.out / ".settings").read_text())["last_archive_file"]
    assert re.fullmatch(r"/var/opt/Corvane/klv/klv_.*\.tar\.gz", last)


def test_an_error_log_that_cannot_be_reopened_after_tar_ends_the_run(klv):
    out = klv.var_opt / "Corvane" / "klv"
    out.mkdir(parents=True)
    (out / ".settings").write_text('{"previous": 1}')
    klv.stub("tar", f"#!/bin/sh\nrm -rf {out}/logs\necho x > {out}/logs\n")
    result = klv.run([])
    assert result.rc == 1
    assert result.stderr.endswith(
        "klv: unable to open file /var/opt/Corvane/klv/logs/klv_errors.log: Not a directory\n")
    assert "diagnostics generation completed" not in result.stdout
    assert (out / ".settings").read_text() == '{"previous": 1}'


def test_no_archive_keeps_last_archive_file(klv):
    first = klv.run(["-s"])
    previous = json.loads((first.out / ".settings").read_text())["last_archive_file"]
    second = klv.run(["-s", "-A"])
    assert json.loads((second.out / ".settings").read_text())["last_archive_file"] == previous


def test_paths_that_do_not_fit_the_command_line_are_left_out_with_a_warning(klv, tmp_path):
    record = tmp_path / "tar-args"
    klv.stub("tar", TAR_RECORDER.format(record=record, ending="exit 0"))
    long_paths = [f"/nonexistent/{i:04d}/" + "p" * 3000 for i in range(60)]
    args = ["-s"]
    for path in long_paths:
        args += ["-i", path]
    result = klv.run(args)
    assert result.rc == 0, result.stderr
    passed = record.read_text().splitlines()
    kept = [p for p in passed if p.startswith("/nonexistent/")]
    assert 0 < len(kept) < len(long_paths)
    assert all(p in long_paths for p in kept)           # no path was cut
    left_out = [e for e in result.error_entries() if "did not fit" in e[3]]
    assert left_out and left_out[0][2] == "warning"
    # The program's own files (the logs and the side files of the logs folder) sort after the
    # long paths but are kept.
    assert left_out[0][3].split()[0] == str(len(long_paths) - len(kept))


def test_a_second_run_while_one_holds_the_output_folder_is_refused(klv, tmp_path):
    started = tmp_path / "tar-started"
    release = tmp_path / "tar-release"
    # The first run holds the folder in its archive step until the second run is over (at
    # most two minutes), however slowly either run gets there under load.
    klv.stub("tar", f"#!/bin/sh\ntouch {started}\ni=0\n"
                    f"while [ ! -e {release} ] && [ $i -lt 1200 ]; do sleep 0.1; i=$((i+1)); done\n"
                    "exit 0\n")
    first = {}
    runner = threading.Thread(target=lambda: first.update(result=klv.run(["-s"])))
    runner.start()
    try:
        deadline = time.monotonic() + 240
        while not started.exists() and runner.is_alive() and time.monotonic() < deadline:
            time.sleep(0.05)
        assert started.exists()
        logs_before = sorted(p.name for p in (klv.var_opt / "Corvane" / "klv" / "logs").iterdir())
        second = klv.run(["-s"])
    finally:
        release.touch()
        runner.join()
    assert second.rc == 1
    assert second.stderr == ("klv: another klv run is in progress; it holds the output folder "
                             "/var/opt/Corvane/klv\n")
    assert sorted(p.name for p in second.logs.iterdir()) == logs_before
    assert first["result"].rc == 0
    assert "command line: -s " in first["result"].error_log
