#!/usr/bin/python3
"""Start-up of the real binary: command line, root check, output folder and error log."""
import os
import re
import stat

import pytest

from conftest import KLV_BINARY, NOBODY

USAGE = (
    "Kelvara\n"
    "\n"
    "Usage: klv [-i <file or folder>] [-A|--no-archive] [-C|--no-check] [-s|--silent]\n"
    "           [--qbx-threads]\n"
    "\n"
    "       klv --hash sha256 <file or folder>\n"
    "       klv --hash sha1 <file or folder>\n"
    "       klv --hash md5 <file or folder>\n"
    "\n"
    "       klv -h|--help\n"
    "\n"
    "       klv -u|--upload-ftp <support region> <case number> <archive file>\n"
    "           [-v|--verbose]\n"
    "\n"
    "       klv [-V|--version]|[-X|--extended-version]\n"
    "\n")

ENTRY = re.compile(r"^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d .{16} \[[ \d]{5,}\] .{20} .*$")


@pytest.mark.parametrize("user", [None, NOBODY])
@pytest.mark.parametrize("args,expected", [
    (["--help"], USAGE),
    (["-h"], USAGE),
    (["-V"], "2.3.3\n"),
    (["--version"], "2.3.3\n"),
    (["-X"], "klv 2.3.3 2024-07-04T11:32:20Z\nBuilt with GCC 9.4.0\n"),
    (["--extended-version", "--bogus"], "klv 2.3.3 2024-07-04T11:32:20Z\nBuilt with GCC 9.4.0\n"),
])
def test_texts_are_printed_for_any_user_and_touch_nothing(klv, args, expected, user):
    result = klv.run(args, user=user)
    assert (result.rc, result.stdout, result.stderr) == (0, expected, "")
    assert os.listdir(result.root) == []


@pytest.mark.parametrize("args,message", [
    (["file"], "klv: invalid non-option argument specified: file\n"),
    (["--", "-s"], "klv: invalid non-option argument specified: -s\n"),
    (["--nope", "-h"], "klv: invalid option argument specified: --nope\n"),
    (["-sh"], "klv: invalid option argument specified: -h\n"),
    (["--hash", "x"], "klv: option --hash missing the arguments message digest algorithm and "
                      "file or folder to hash\n"),
    (["--hash", "MD5", "f"], "klv: invalid message digest algorithm specified: MD5\n"),
    (["-u", "eu", "1"], "klv: option --upload-ftp missing the arguments support region, case "
                        "number and archive file to upload\n"),
    (["-i"], "klv: option -i missing required argument\n"),
])
@pytest.mark.parametrize("user", [None, NOBODY])
def test_malformed_command_lines_fail_before_the_root_check(klv, args, message, user):
    result = klv.run(args, user=user)
    assert (result.rc, result.stdout, result.stderr) == (1, "", message)
    assert os.listdir(result.root) == []


def test_a_user_who_is_not_root_is_refused_and_nothing_is_created(klv):
    result = klv.run([], user=NOBODY)
    assert result.rc == 1
    assert result.stderr == "klv: you need to be root or invoke with sudo to run this application\n"
    assert result.stdout == ""
    assert os.listdir(result.root) == []


def test_german_catalogue(klv):
    env = {"LANG": "C.UTF-8", "LANGUAGE": "de"}
    result = klv.run(["--help"], env=env)
    assert "Usage: klv [-i <Datei oder Ordner>]" in result.stdout
    assert "<Supportregion> <Fallnummer> <Archivdatei>" in result.stdout
    result = klv.run(["--bogus"], env=env)
    assert result.stderr == "klv: ungültiges Optionsargument angegeben: --bogus\n"
    result = klv.run([], env=env, user=NOBODY)
    assert result.stderr.startswith("klv: Sie müssen root sein")


def test_first_run_creates_the_output_folder_and_the_error_log(klv):
    result = klv.run(["-s", "-A", "-i", "100%", "-i", "a b"], setup="umask 002")
    assert result.rc == 0, result.stderr
    for folder in (result.root / "Corvane", result.out, result.logs):
        assert stat.S_IMODE(folder.stat().st_mode) == 0o775
    lines = result.error_log.splitlines()
    assert all(ENTRY.match(line) for line in lines), lines
    entries = result.error_entries()
    assert entries[0] == ("main", entries[0][1], "information", "logging enabled")
    assert entries[1][3] == "command line: -s -A -i 100% -i a b "
    assert entries[-1][3] == "logging disabled"


def test_the_command_line_entry_is_cut_after_8191_characters(klv):
    words = ["-s", "-A"] + ["-i" + "w" * 3000] * 3
    result = klv.run(words)
    assert result.rc == 0, result.stderr
    entry = result.error_entries()[1][3]
    full = "command line: " + "".join(word + " " for word in words)
    assert entry == full[:8191]


def test_umask_is_applied_to_new_folders(klv):
    result = klv.run(["-s", "-A"], setup="umask 027")
    assert result.rc == 0, result.stderr
    assert stat.S_IMODE(result.logs.stat().st_mode) == 0o750


def test_empty_command_line_is_logged(klv):
    result = klv.run([], env={"LANG": "C"})
    assert result.rc == 0, result.stderr
    assert result.error_entries()[1][3] == "command line: "


def test_debug_archive_entries(klv):
    result = klv.run(["-s", "--debug-archive", "-A"])
    assert result.rc == 0, result.stderr
    messages = [(e[2], e[3]) for e in result.error_entries()]
    assert messages[1] == ("information", "--debug-archive option specified: debug mode is "
                                          "enabled for archive creation")
    # klv works in its own folder.
    assert messages[2] == ("debug", f"current working directory: {KLV_BINARY.parent}")


def test_second_run_empties_the_logs_folder_but_keeps_the_output_folder(klv):
    first = klv.run(["-s", "-A"])
    assert first.rc == 0, first.stderr
    (first.out / "keep.tar.gz").write_text("archive")
    (first.logs / "stale.txt").write_text("old")
    (first.logs / "subfolder").mkdir()
    (first.logs / "subfolder" / "inner").write_text("x")
    second = klv.run(["-s", "-A"])
    assert second.rc == 0, second.stderr
    assert (second.out / "keep.tar.gz").read_text() == "archive"
    assert not (second.logs / "stale.txt").exists()
    assert (second.logs / "subfolder" / "inner").exists()
    assert "command line: -s -A " in second.error_log


def test_unwritable_var_opt_fails_to_create_the_folder(klv):
    result = klv.run(["-s"], setup="mount -o remount,bind,ro /var/opt")
    assert result.rc == 1
    assert result.stderr == (
        "klv: mkdir on /var/opt/Corvane failed: Read-only file system\n\n"
        "klv: failed to create folder /var/opt/Corvane/klv: Read-only file system\n")
    assert os.listdir(result.root) == []


def test_a_file_in_place_of_a_folder_fails_to_create_the_next_level(klv):
    (klv.var_opt / "Corvane").write_text("a file, not a folder")
    result = klv.run(["-s"])
    assert result.rc == 1
    assert result.stderr == (
        "klv: mkdir on /var/opt/Corvane/klv failed: Not a directory\n\n"
        "klv: failed to create folder /var/opt/Corvane/klv: Not a directory\n")


def test_an_error_log_that_cannot_be_opened_ends_the_run(klv):
    (klv.var_opt / "Corvane" / "klv").mkdir(parents=True)
    (klv.var_opt / "Corvane" / "klv" / "logs").write_text("a file, not a folder")
    result = klv.run(["-s"])
    assert result.rc == 1
    assert result.stderr.endswith(
        "klv: unable to open file /var/opt/Corvane/klv/logs/klv_errors.log: Not a directory\n")
