#!/usr/bin/python3
"""The backup product's jobs block, dependency list and threads dump in a real klv run,
against the REST stand-in in the run's private network namespace."""
import datetime
import json
import os
import pathlib
import re
import sys
import tarfile

import pytest

HERE = pathlib.Path(__file__).parent
sys.path.insert(0, str(HERE))
from rest_mock import RestMock  # noqa: E402

DATA = HERE / "data"
TOKEN = "adm1n-t0ken"
FAILURE = "    failed to retrieve data - refer to the klv_errors.log for details\n\n"
LOGS = "/var/opt/Corvane/klv/logs"
DEPLIST = LOGS + "/klv_qbx-deplist.log"
THREADS = LOGS + "/klv_qbx-threadsdump.log"

# Records its arguments one a line, then prints a dependency listing whose lines hold a
# percent sign and whose last line has no line break.
APT_CACHE = """#!/bin/sh
printf '%s\\n' "$@" > "$APT_CACHE_RECORD"
printf 'qbx\\n  Depends: libc6 (>= 2.34)\\n  Depends: 100%%s done\\n'
printf 'kmod-crvvsm-x\\n  Depends: kmod'
"""
APT_LISTING = "qbx\n  Depends: libc6 (>= 2.34)\n  Depends: 100%s done\nkmod-crvvsm-x\n  Depends: kmod"
MODINFO = "#!/bin/sh\necho \"modinfo: ERROR: Module $1 not found.\"\nexit 1\n"
LSMOD = "#!/bin/sh\nprintf 'Module                  Size  Used by\\n'\n"


def installed_setup(klv):
    """Setup lines: the backup product installed (its program file in a private /opt) and its
    product configuration file in a private /etc/opt."""
    config = klv.fixture("qbx_config.json",
                         '{"rest_port": 13581, "admin_token": "%s"}\n' % TOKEN)
    return "\n".join([
        "mount -t tmpfs -o mode=755 tmpfs /opt",
        "mount -t tmpfs -o mode=755 tmpfs /etc/opt",
        "umask 022",
        "mkdir -p /opt/Corvane/qbx/bin /etc/opt/Corvane/qbx",
        "touch /opt/Corvane/qbx/bin/qbx_service",
        f"cp {config} /etc/opt/Corvane/qbx/qbx_config.json",
    ])


def realistic(mock):
    mock.require_token(TOKEN)
    mock.answer("/qbx/version/", body={"api_version": "v1"})
    for name in ("system", "volume", "destination", "backup"):
        mock.answer(f"/qbx/v1/{name}/", body=(DATA / f"{name}.json").read_text())


def run(klv, mock, args=("-s", "-A"), record=None, setup_extra=""):
    program = mock.scratch_program()
    record = record or klv.tmp / "apt-cache-args"
    setup = installed_setup(klv) + "\n" + setup_extra + "\n" + mock.setup()
    result = klv.run(list(args), net=True, setup=setup, program=program,
                     stubs={"apt-cache": APT_CACHE, "modinfo": MODINFO, "lsmod": LSMOD},
                     env={"APT_CACHE_RECORD": str(record)})
    assert result.rc == 0, result.stderr + mock.server_log()
    return result


def jobs_block(report):
    start = report.index("  Jobs:\n")
    return report[start:report.index("  Destinations:", start)]


def test_realistic_answer_shows_every_job_line_by_line_and_both_side_files_are_archived(
        klv, tmp_path):
    mock = RestMock(tmp_path)
    realistic(mock)
    result = run(klv, mock, args=("-s",))
    got = jobs_block(result.report).split("\n")
    expected = (DATA / "jobs_block.txt").read_text().split("\n")
    for number, (line, want) in enumerate(zip(got, expected), 1):
        assert line == want, f"line {number}"
    assert len(got) == len(expected)
    # Between the notifications block and the destinations block.
    assert result.report.index("  Notification settings:") < result.report.index("  Jobs:")
    paths = mock.paths()
    jobs = [p for p in paths if p.split("/")[3] in ("system", "volume", "destination", "backup")]
    assert jobs[:4] == ["/qbx/v1/system/", "/qbx/v1/volume/", "/qbx/v1/destination/",
                        "/qbx/v1/backup/"]
    for secret in (TOKEN, "hunter2", "S3cret"):
        assert secret not in result.report
        assert secret not in result.error_log
    warnings = [e for e in result.error_entries() if e[2] == "warning"]
    assert ("qbx", "[1]->volumes[1]->vol_id returned empty string") in \
        [(e[0], e[3]) for e in warnings]

    [archive] = result.archives()
    with tarfile.open(archive) as tar:
        names = tar.getnames()
        assert DEPLIST in names
        assert tar.extractfile(DEPLIST).read().decode() == \
            "QBX Dependency List\n\n" + APT_LISTING
    assert THREADS not in names   # only with --qbx-threads
    messages = [e[3] for e in result.error_entries()]
    assert "generating QBX dependency list" in messages
    assert messages.index("generating QBX dependency list") < \
        messages.index("CORVANE SENTREL QBX section completed")


@pytest.mark.parametrize("failing", ["system", "volume", "destination", "backup"])
def test_first_failing_resource_ends_the_block(klv, tmp_path, failing):
    mock = RestMock(tmp_path)
    realistic(mock)
    mock.answer(f"/qbx/v1/{failing}/", code=500, body="internal error")
    result = run(klv, mock)
    assert jobs_block(result.report) == "  Jobs:\n" + FAILURE
    order = ["system", "volume", "destination", "backup"]
    asked = [p for p in mock.paths() if p.split("/")[3] in order]
    expected = [f"/qbx/v1/{name}/" for name in order[:order.index(failing) + 1]]
    # The destinations block asks for the destination resource once more after the jobs.
    assert asked[:len(expected)] == expected
    if failing != "backup":
        assert "/qbx/v1/backup/" not in asked


def padded(text, size):
    """The JSON text with blanks after its opening bracket, exactly size bytes long."""
    return text[0] + " " * (size - len(text.encode())) + text[1:]


@pytest.mark.parametrize("resource,size,fits", [
    ("backup", 16383, True), ("backup", 16384, False),
    ("volume", 16383, True), ("volume", 16384, False)])
def test_answer_just_under_and_just_over_the_16384_byte_limit(klv, tmp_path, resource, size,
                                                             fits):
    mock = RestMock(tmp_path)
    realistic(mock)
    original = (DATA / f"{resource}.json").read_text().strip()
    mock.answer(f"/qbx/v1/{resource}/", body=padded(original, size))
    result = run(klv, mock)
    block = jobs_block(result.report)
    if fits:
        assert block == (DATA / "jobs_block.txt").read_text()
    else:
        # The block's failure line, never a cut table.
        assert block == "  Jobs:\n" + FAILURE


def test_passwords_longer_than_a_field_never_reach_the_report(klv, tmp_path):
    # Longer than the 4095 characters the jobs block keeps of a path or a command.
    password = "P" * 5000
    destinations = json.loads((DATA / "destination.json").read_text())
    destinations[0]["path"] = f"smb://backup:{password}@nas01/qbx"
    backup = json.loads((DATA / "backup.json").read_text())
    backup[0]["settings"]["finish_job_cmd"]["command"] = \
        f"curl -s https://ops:{password}@monitor.example/notify"
    mock = RestMock(tmp_path)
    realistic(mock)
    mock.answer("/qbx/v1/destination/", body=destinations)
    mock.answer("/qbx/v1/backup/", body=backup)
    result = run(klv, mock)
    block = jobs_block(result.report)
    assert "        Path:                smb://backup:***@nas01/qbx\n" in block, block
    assert "                curl -s https://ops:***@monitor.example/notify\n" in block, block
    assert "PPPP" not in result.report
    assert "PPPP" not in result.error_log


def test_dependency_list_runs_the_command_as_written(klv, tmp_path):
    mock = RestMock(tmp_path)
    realistic(mock)
    record = klv.tmp / "apt-cache-args"
    result = run(klv, mock, record=record)
    assert record.read_text().split("\n")[:-1] == [
        "depends", "qbx", "qbx-*", "kmod-crvvsm-" + os.uname().release]
    assert (result.logs / "klv_qbx-deplist.log").read_text() == \
        "QBX Dependency List\n\n" + APT_LISTING


def test_qbx_pattern_reaches_the_shell_unquoted_as_written(klv, tmp_path):
    # klv runs in its own folder; a name there that matches "qbx-*" is what the shell passes.
    mock = RestMock(tmp_path)
    realistic(mock)
    record = klv.tmp / "apt-cache-args"
    program = mock.scratch_program()
    (program.parent / "qbx-tools").write_text("")
    setup = installed_setup(klv) + "\n" + mock.setup()
    result = klv.run(["-s", "-A"], net=True, setup=setup, program=program,
                     stubs={"apt-cache": APT_CACHE, "modinfo": MODINFO, "lsmod": LSMOD},
                     env={"APT_CACHE_RECORD": str(record)})
    assert result.rc == 0, result.stderr
    assert record.read_text().split("\n")[1:3] == ["qbx", "qbx-tools"]


def iteration_times(text):
    stamps = re.findall(r"^iteration (\d) \[(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)\]$", text, re.M)
    assert [number for number, _ in stamps] == ["1", "2", "3"], text
    return [datetime.datetime.strptime(stamp, "%Y-%m-%d %H:%M:%S") for _, stamp in stamps]


def test_threads_dump_takes_three_iterations_five_seconds_apart_with_the_service_down_once(
        klv, tmp_path):
    mock = RestMock(tmp_path)
    realistic(mock)
    threads = [{"id": 1, "name": "main", "state": "waiting"},
               {"id": 7, "name": "scheduler", "state": "running"}]
    # The service is down for the second call only.
    mock.answers("/qbx/threads/", [(200, threads), (503, "down"), (200, threads)])
    result = run(klv, mock, args=("-s", "--qbx-threads"))
    assert mock.paths().count("/qbx/threads/") == 3
    for request in mock.requests():
        if request["path"] == "/qbx/threads/":
            assert ["Authorization", "Token " + TOKEN] in request["headers"]
    text = (result.logs / "klv_qbx-threadsdump.log").read_text()
    first, second, third = iteration_times(text)
    assert (second - first).total_seconds() >= 5
    assert (third - second).total_seconds() >= 5
    body = re.sub(r" \[[^]]*\]", "", text)
    assert body.startswith("QBX Threads Dump\n\niteration 1\n")
    # The second iteration line is followed directly by the third.
    assert "iteration 2\niteration 3\n" in body
    assert body.count('"scheduler"') == 2
    assert TOKEN not in text
    [archive] = result.archives()
    with tarfile.open(archive) as tar:
        assert THREADS in tar.getnames()
        assert DEPLIST in tar.getnames()
    messages = [e[3] for e in result.error_entries()]
    assert "--qbx-threads option specified: QBX threads dump will be generated" in messages
    assert messages.index("generating QBX dependency list") < messages.index(
        "--qbx-threads option specified: QBX threads dump will be generated")
    # The pretty layout (four blanks a level), although the answer came compact.
    assert '\n    "name": "scheduler",\n    "state": "running"\n' in text, text


def test_qbx_threads_without_the_product_writes_nothing(klv, tmp_path):
    mock = RestMock(tmp_path)
    realistic(mock)
    mock.answer("/qbx/threads/", body=[])
    program = mock.scratch_program()
    setup = "mount -t tmpfs -o mode=755 tmpfs /opt\n" + mock.setup()
    record = klv.tmp / "apt-cache-args"
    result = klv.run(["-s", "-A", "--qbx-threads"], net=True, setup=setup, program=program,
                     stubs={"apt-cache": APT_CACHE}, env={"APT_CACHE_RECORD": str(record)})
    assert result.rc == 0, result.stderr
    assert not (result.logs / "klv_qbx-threadsdump.log").exists()
    assert not (result.logs / "klv_qbx-deplist.log").exists()
    assert not record.exists()
    assert mock.requests() == []
    assert "--qbx-threads option specified" not in result.error_log
