#!/usr/bin/python3
"""The SYSTEM section of a real klv run: host name, lsb-release, CPU sockets, DMI rows, the
settings object "system"."""
import json
import os
import pathlib
import re
import subprocess

import pytest

RULE = "-" * 80
DMIDECODE = pathlib.Path("/usr/sbin/dmidecode")

LSB_QUOTED = ('DISTRIB_ID=Debian\nDISTRIB_RELEASE=12\nDISTRIB_CODENAME=bookworm\n'
              'DISTRIB_DESCRIPTION="Debian GNU/Linux 12 (bookworm)"\n')
LSB_UNQUOTED = "DISTRIB_ID=Debian\nDISTRIB_DESCRIPTION=Debian\n"

DMI_OUTPUT = """# dmidecode 3.4
Getting SMBIOS data from sysfs.
SMBIOS 3.2.0 present.

Handle 0x0000, DMI type 0, 26 bytes
BIOS Information
\tVendor: Dell Inc.
\tVersion: 2.19.1
\tRelease Date: 06/04/2023
\tCharacteristics:
\t\tPCI is supported
\t\tUEFI is supported

Handle 0x0100, DMI type 1, 27 bytes
System Information
\tManufacturer: Dell Inc.
\tProduct Name: PowerEdge R740
\tVersion: Not Specified
\tSerial Number: 7XJ5DZ2
\tUUID: 4c4c4544-0058-4a10-8035-b7c04f445a32

Handle 0x0200, DMI type 2, 15 bytes
Base Board Information
\tManufacturer: Dell Inc.
\tProduct Name: 0H28RR
\tVersion: A05
"""


def processor(number, physical, core, cores=2):
    return (f"processor\t: {number}\nvendor_id\t: GenuineIntel\ncpu family\t: 6\n"
            f"model name\t: Intel(R) Xeon(R) Gold 6130 CPU @ 2.10GHz\nstepping\t: 4\n"
            f"physical id\t: {physical}\nsiblings\t: {cores}\ncore id\t\t: {core}\n"
            f"cpu cores\t: {cores}\nflags\t\t: fpu vme de pse\n\n")


def system_block(report):
    """The SYSTEM section: from its title to the rule that opens the next block."""
    start = report.index("SYSTEM\n\n")
    end = report.find(RULE, start)
    return report[start:end if end >= 0 else len(report)]


def row(block, label):
    match = re.search(r"^" + re.escape(label) + r" *  (.*)$", block, re.M)
    return match.group(1) if match else None


def dmidecode_stub():
    return "#!/bin/sh\ncat <<'EOF'\n" + DMI_OUTPUT + "EOF\n"


def run_with_dmidecode_stub(klv, **kwargs):
    """A run whose dmidecode is the stub, both on PATH and at /usr/sbin/dmidecode."""
    if not DMIDECODE.exists():
        pytest.skip("/usr/sbin/dmidecode is needed as a bind target for the stub")
    stub = klv.stub("dmidecode", dmidecode_stub())
    binds = dict(kwargs.pop("binds", {}))
    binds[str(DMIDECODE)] = stub
    return klv.run(["-s", "-A"], binds=binds, **kwargs)


def test_first_section_follows_the_header_without_a_rule(klv):
    result = run_with_dmidecode_stub(klv)
    assert result.rc == 0, result.stderr
    header_end = result.report.index("=" * 80 + "\n", 81) + 81
    assert result.report[header_end:].startswith("SYSTEM\n\nHost Name:")
    block = system_block(result.report)
    labels = [line.split("  ")[0] for line in block.splitlines() if line and line[0] != " "]
    assert labels[:12] == ["SYSTEM", "Host Name:", "Operating System:", "Version:", "Kernel:",
                           "Platform:", "Provisioning:", "System:", "UUID:", "Motherboard:",
                           "Firmware mode:", "Firmware:"]
    assert labels[12:] == ["Sockets:", "Memory:", "Locale:", "Time zone:", "System uptime:",
                           "Boot time:", "Installed kernels:"]
    assert row(block, "Kernel:") == os.uname().release
    assert row(block, "Platform:") == os.uname().machine
    assert row(block, "Version:") == os.uname().version
    assert re.fullmatch(r"\d+ days \d+ hours \d+ minutes", row(block, "System uptime:"))
    assert re.fullmatch(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d{4} \(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ\)",
                        row(block, "Boot time:"))
    assert re.fullmatch(r"\d+ MB|\d+\.\d GB", row(block, "Memory:"))
    assert block.endswith("Installed kernels:\n" + "".join(
        "  " + name[8:] + "\n" for name in sorted(
            (n for n in os.listdir("/boot") if "vmlinu" in n), reverse=True)) + "\n")
    messages = [entry[3] for entry in result.error_entries() if entry[0] == "linux"]
    assert messages[0] == "SYSTEM section commenced"
    assert "SYSTEM section completed" in messages


def test_private_host_name_in_report_and_archive_name(klv):
    result = run_with_dmidecode_stub(klv, hostname="Klv-Test-HOST")
    assert result.rc == 0, result.stderr
    assert row(system_block(result.report), "Host Name:") == "Klv-Test-HOST"
    archived = klv.run(["-s"], hostname="Klv-Test-HOST")
    assert archived.rc == 0, archived.stderr
    assert "archive creation commenced" in archived.error_log
    names = [path.name for path in archived.archives()]
    assert len(names) == 1
    assert re.fullmatch(r"klv_klv-test-host_\d{8}T\d{4}Z\.tar\.gz", names[0])


@pytest.mark.parametrize("content, expected", [
    (LSB_QUOTED, "Debian GNU/Linux 12 (bookworm)"),
    (LSB_UNQUOTED, ""),        # an unquoted description is not taken
])
def test_operating_system_from_lsb_release(klv, content, expected):
    fixture = klv.fixture("lsb-release", content)
    result = run_with_dmidecode_stub(klv, binds={"/etc/lsb-release": fixture})
    assert result.rc == 0, result.stderr
    assert row(system_block(result.report), "Operating System:") == expected


def test_missing_lsb_release_leaves_the_operating_system_empty(klv):
    result = run_with_dmidecode_stub(klv, hide=["/etc/lsb-release"])
    assert result.rc == 0, result.stderr
    assert row(system_block(result.report), "Operating System:") == ""
    # cat's complaint reaches the console: the command does not redirect its error output.
    assert "/etc/lsb-release" in result.stderr


@pytest.mark.parametrize("ids, sockets, socket_rows", [
    ([0, 0, 1, 1], 2, [0, 1]),
    ([0, 1, 0, 1], 4, [0, 1, 0, 1]),
])
def test_sockets_from_cpuinfo(klv, ids, sockets, socket_rows):
    cpuinfo = "".join(processor(n, physical, n % 2) for n, physical in enumerate(ids))
    fixture = klv.fixture("cpuinfo", cpuinfo)
    result = run_with_dmidecode_stub(klv, binds={"/proc/cpuinfo": fixture})
    assert result.rc == 0, result.stderr
    block = system_block(result.report)
    assert row(block, "Sockets:") == str(sockets)
    expected = "".join(f"  {'Socket %d:' % n:<18}  Intel(R) Xeon(R) Gold 6130 CPU @ 2.10GHz, 2 cores\n"
                       for n in socket_rows)
    assert f"Sockets:              {sockets}\n{expected}\nMemory:" in block


def test_dmidecode_missing_gives_a_warning_and_five_unavailable_rows(klv):
    klv.stub("dmidecode", dmidecode_stub())   # on PATH, but the program file is gone
    result = klv.run(["-s", "-A"], hide=[str(DMIDECODE)])
    assert result.rc == 0, result.stderr
    block = system_block(result.report)
    assert ("Platform:             " + os.uname().machine + "\n\n"
            "Provisioning:         n/a\n\n"
            "System:               n/a\n"
            "UUID:                 n/a\n"
            "Motherboard:          n/a\n\n"
            "Firmware:             n/a\n\n"
            "Sockets:") in block
    assert "Firmware mode:" not in block
    warnings = [e for e in result.error_entries() if e[2] == "warning"]
    assert [e[3] for e in warnings] == [
        "cannot enumerate BIOS as dmidecode is not installed: run apt-get install dmidecode"]


def test_dmidecode_stub_gives_the_full_block(klv):
    result = run_with_dmidecode_stub(klv)
    assert result.rc == 0, result.stderr
    assert ("Provisioning:         Physical\n\n"
            "System:               Dell Inc. PowerEdge R740, version Not Specified\n"
            "UUID:                 4c4c4544-0058-4a10-8035-b7c04f445a32\n"
            "Motherboard:          Dell Inc. 0H28RR, version A05\n\n"
            "Firmware mode:        UEFI\n"
            "Firmware:             Dell Inc., 2.19.1, 06/04/2023\n\n") in system_block(result.report)


def test_settings_file_holds_the_system_object(klv):
    fixture = klv.fixture("lsb-release", LSB_QUOTED)
    result = run_with_dmidecode_stub(klv, binds={"/etc/lsb-release": fixture})
    assert result.rc == 0, result.stderr
    settings = json.loads((result.out / ".settings").read_text())
    system = settings["system"]
    assert list(system) == ["operating_system", "version", "kernel", "platform", "role"]
    assert system["version"] == os.uname().version
    assert system["kernel"] == os.uname().release
    assert system["platform"] == os.uname().machine
    assert system["role"] is None
    assert system["operating_system"] == "Debian GNU/Linux 12 (bookworm)"
