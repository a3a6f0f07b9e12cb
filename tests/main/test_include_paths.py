#!/usr/bin/python3
"""Hostile and careless -i values: never an option of tar, never cut, never silently lost,
never crowding out the program's own files, never forging an error-log line."""
import shutil
import tarfile

from conftest import KLV_BINARY

OWN_LOGS = ["/var/opt/Corvane/klv/logs/klv_errors.log", "/var/opt/Corvane/klv/logs/klv.log"]

TAR_RECORDER = """#!/bin/sh
printf '%s\\n' "$@" > "{record}"
exit 0
"""


def klv_lines(stderr):
    """The program's own lines on standard error (survey tools add theirs)."""
    return [line for line in stderr.splitlines() if line.startswith("klv: ")]


def members(archive):
    with tarfile.open(archive) as tar:
        return [m.name for m in tar.getmembers()]


def copied_program(tmp_path):
    """klv copied into a folder of its own: relative -i paths resolve against it."""
    folder = tmp_path / "program"
    folder.mkdir()
    shutil.copy(KLV_BINARY, folder / "klv")
    return folder


def test_include_values_that_look_like_tar_options_are_only_member_names(klv, tmp_path):
    folder = copied_program(tmp_path)
    (folder / "-dashfile.txt").write_text("dash")
    marker = tmp_path / "INJECTED"
    result = klv.run(["-s", "-i", "--checkpoint=1",
                      "-i", f"--checkpoint-action=exec=touch {marker}",
                      "-i", "-dashfile.txt"], program=folder / "klv")
    assert result.rc == 0, result.stderr
    assert not marker.exists()
    [archive] = result.archives()
    assert "-dashfile.txt" in members(archive)


def test_an_over_long_include_path_is_refused_never_cut_to_an_ancestor(klv, tmp_path):
    ancestor = tmp_path / "ancestor"
    ancestor.mkdir()
    (ancestor / "secret.txt").write_text("nobody asked for this")
    # Cut at 4095 characters the path would be the ancestor folder and some slashes.
    padded = str(ancestor) + "/" * (4095 - len(str(ancestor))) + "asked.txt"
    assert len(padded) > 4095
    result = klv.run(["-s", "-i", padded])
    assert result.rc == 0, result.stderr
    message = "-i path longer than 4095 characters, refused"
    assert f"klv: {message}: {padded}\n" in result.stderr
    assert [e for e in result.error_entries() if e[3] == f"{message}: {padded}"][0][2] == \
        "warning"
    [archive] = result.archives()
    assert not any("secret.txt" in m or m.startswith(str(ancestor)) for m in members(archive))


def test_missing_include_paths_are_named_when_the_archive_is_made(klv, tmp_path):
    present = tmp_path / "present.txt"
    present.write_text("here")
    missing = [str(tmp_path / "gone.txt"), "relative/missing.txt", str(present / "below")]
    args = ["-s", "-i", str(present)]
    for path in missing:
        args += ["-i", path]
    result = klv.run(args)
    assert result.rc == 0, result.stderr
    message = "-i path does not exist, not archived"
    assert klv_lines(result.stderr) == [f"klv: {message}: {path}" for path in missing]
    warned = [e[3] for e in result.error_entries() if e[2] == "warning"]
    assert warned == [f"{message}: {path}" for path in missing]
    assert str(present) in members(result.archives()[0])


def test_runs_without_an_archive_say_nothing_about_include_paths(klv, tmp_path):
    (tmp_path / "f").write_text("f")
    for args in (["-s", "-A", "-i", "/nonexistent/x"],
                 ["-i", "/nonexistent/x", "--hash", "md5", str(tmp_path / "f")]):
        result = klv.run(args)
        assert result.rc == 0, result.stderr
        assert klv_lines(result.stderr) == []
        assert "/nonexistent/x" not in "".join(e[3] for e in result.error_entries()
                                                if e[2] == "warning")


def test_the_programs_own_files_are_never_left_off_a_full_command_line(klv, tmp_path):
    record = tmp_path / "tar-args"
    klv.stub("tar", TAR_RECORDER.format(record=record))
    long_paths = [f"/nonexistent/{i:04d}/" + "p" * 3000 for i in range(60)]
    args = ["-s"]
    for path in long_paths:
        args += ["-i", path]
    result = klv.run(args)
    assert result.rc == 0, result.stderr
    passed = record.read_text().splitlines()
    for own in OWN_LOGS:
        assert own in passed
    kept = [p for p in passed if p.startswith("/nonexistent/")]
    assert 0 < len(kept) < len(long_paths)
    assert kept == long_paths[:len(kept)]
    [left_out] = [e for e in result.error_entries() if "did not fit" in e[3]]
    assert left_out[3].split()[0] == str(len(long_paths) - len(kept))


def test_control_characters_in_arguments_cannot_forge_error_log_lines(klv, tmp_path):
    forged = "2026-01-01 00:00:00 cmdline.cpp      [    1] FATAL                forged"
    value = f"x\n{forged}\tend\x1b[31m\x7f"
    result = klv.run(["-s", "-A", "-i", value])
    assert result.rc == 0, result.stderr
    log = result.error_log
    assert not any(line.startswith("2026-01-01") for line in log.splitlines())
    [entry] = [e[3] for e in result.error_entries() if e[3].startswith("command line: ")]
    assert entry == f"command line: -s -A -i x\\n{forged}\\tend\\x1b[31m\\x7f "


def test_a_missing_include_path_cannot_forge_error_log_lines_either(klv):
    forged = "2026-01-01 00:00:00 archive.cpp      [    1] FATAL                forged"
    value = f"/nonexistent/x\n{forged}\x1b[31m"
    result = klv.run(["-s", "-i", value])
    assert result.rc == 0, result.stderr
    assert not any(line.startswith("2026-01-01") for line in result.error_log.splitlines())
    shown = f"/nonexistent/x\\n{forged}\\x1b[31m"
    message = "-i path does not exist, not archived"
    assert f"{message}: {shown}" in [e[3] for e in result.error_entries() if e[2] == "warning"]
    assert klv_lines(result.stderr) == [f"klv: {message}: {shown}"]
