#!/usr/bin/python3
"""A full disk under the output folder: an archive or a log that could not be written
completely is never reported as success."""
import json
import os
import shlex

import pytest

from conftest import KLV_BINARY

ARCHIVE_FAILED = "klv: the archive could not be created - refer to the klv_errors.log for details\n"
LOGS_FAILED = "klv: the logs could not be written completely: No space left on device\n"


def run_on_small_disk(klv, tmp_path, args, size, fill=False, previous=None):
    """Runs klv with a tmpfs of size bytes as its output folder, which the run's namespace
    takes with it: a wrapper copies what the run left into a snapshot folder."""
    snapshot = tmp_path / "snapshot"
    snapshot.mkdir()
    wrapper = tmp_path / "klv-wrapper"
    wrapper.write_text(f"""#!/bin/sh
{shlex.quote(str(KLV_BINARY))} "$@"
rc=$?
cp -a /var/opt/Corvane/klv/. {shlex.quote(str(snapshot))}/
exit $rc
""")
    wrapper.chmod(0o755)
    setup = ["mkdir -p /var/opt/Corvane/klv",
             f"mount -t tmpfs -o size={size},mode=0755 tmpfs /var/opt/Corvane/klv"]
    if previous is not None:
        setup.append(f"printf '%s' {shlex.quote(json.dumps(previous))} > "
                     "/var/opt/Corvane/klv/.settings")
    if fill:
        setup.append("dd if=/dev/zero of=/var/opt/Corvane/klv/filler bs=4096 2>/dev/null || true")
    result = klv.run(args, setup="\n".join(setup), program=wrapper)
    return result, snapshot


def error_log(snapshot):
    return (snapshot / "logs" / "klv_errors.log").read_text(errors="replace")


def test_an_archive_cut_short_by_a_full_disk_is_removed_and_the_run_fails(klv, tmp_path):
    big = tmp_path / "big.bin"
    big.write_bytes(os.urandom(3 << 20))           # does not compress, does not fit
    result, snapshot = run_on_small_disk(klv, tmp_path, ["-s", "-i", str(big)], "1m",
                                         previous={"last_archive_file": "earlier.tar.gz"})
    assert result.rc == 1
    assert ARCHIVE_FAILED in result.stderr
    assert list(snapshot.glob("klv_*.tar.gz")) == []
    settings = json.loads((snapshot / ".settings").read_text())
    assert settings["last_archive_file"] == "earlier.tar.gz"
    assert "system" in settings                      # the settings file was still written
    log = error_log(snapshot)
    assert "tar returned a fatal error: exit code is 2" in log
    assert log.splitlines()[-1].endswith("logging disabled")


@pytest.mark.parametrize("args", [["-s", "-A"], ["-s"]])
def test_logs_that_a_full_disk_cut_short_make_the_run_fail(klv, tmp_path, args):
    result, snapshot = run_on_small_disk(klv, tmp_path, args, "256k", fill=True)
    assert result.rc == 1
    assert LOGS_FAILED in result.stderr
    assert (ARCHIVE_FAILED in result.stderr) == ("-A" not in args)
    assert list(snapshot.glob("klv_*.tar.gz")) == []
