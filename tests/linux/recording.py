"""Shared pieces of the black-box suites of the survey sections: stub tools that record
their arguments, a section of the report, the archive's members and marker files that a
command run by mistake would create."""
import pathlib
import tarfile
import uuid

import pytest

RULE = "-" * 80
LOGS = "/var/opt/Corvane/klv/logs"


def recorder(log):
    """First lines of a stub script that append its arguments to log: each argument ends
    with 0x1f, each call with 0x1e, so arguments holding blanks or line breaks stay whole."""
    return (f"#!/bin/sh\nif [ $# -gt 0 ]; then printf '%s\\037' \"$@\" >> {log}; fi\n"
            f"printf '\\036' >> {log}\n")


def calls(log):
    """The recorded calls, each a list of its arguments."""
    if not log.exists():
        return []
    return [call.split("\x1f")[:-1] for call in log.read_text().split("\x1e")[:-1]]


def section(report, title):
    """The block of one section: from its title to the rule that opens the next one (or the
    end of the report)."""
    start = report.index(RULE + "\n" + title + "\n\n") + len(RULE) + 1
    end = report.find(RULE, start)
    return report[start:end if end >= 0 else len(report)]


def archive_members(result):
    """The members of the run's one archive, each name with its bytes ("" for a folder)."""
    archives = result.archives()
    assert len(archives) == 1, archives
    with tarfile.open(archives[0]) as tar:
        return {member.name: tar.extractfile(member).read() if member.isfile() else b""
                for member in tar.getmembers()}


@pytest.fixture
def markers():
    """Two files that a value run by the shell would create. Short paths: a PCI slot is at
    most 31 characters."""
    paths = [pathlib.Path(f"/tmp/k{uuid.uuid4().hex[:8]}") for _ in range(2)]
    yield paths
    for path in paths:
        path.unlink(missing_ok=True)
