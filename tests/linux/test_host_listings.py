#!/usr/bin/python3
"""ENVIRONMENT, SERVER TUNING, DEVICES and STORAGE in a real klv run: banners in order after
SYSTEM, the copied listings of stub tools with their recorded arguments, the error-line
filter, masked proxy passwords and /etc/fstab in the archive."""
import os
import re

from recording import RULE, archive_members, calls, recorder, section

TITLES = ["SYSTEM", "ENVIRONMENT", "SERVER TUNING", "DEVICES", "STORAGE", "NETWORKING",
          "PACKAGES"]
LSBLK_ARGS = ["-io", "KNAME,TYPE,MOUNTPOINT,FSTYPE,SIZE,MODEL,LOG-SEC,PHY-SEC,RM,RO,OWNER,"
              "GROUP,MODE,STATE,UUID"]

ENV_PASSWORD = "Pw-Env-4711"
ETC_PASSWORD = "Pw-Etc-0815"
ETC_ENVIRONMENT = ('PATH="/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"\n'
                   f'http_proxy="http://klvuser:{ETC_PASSWORD}@proxy.example:3128/"\n'
                   f'HTTPS_PROXY=http://klvuser:{ETC_PASSWORD}@proxy.example:3128\n')
FSTAB = "# klv test fstab\nUUID=0000-1111 / ext4 errors=remount-ro 0 1\n"


def recording_stub(record, output):
    """A tool that records its arguments and prints output."""
    return recorder(record) + f"cat <<'EOF'\n{output}EOF\n"


def scsi_cat_stub(text):
    """cat, but /proc/scsi/scsi (which this kernel may lack) reads as text."""
    return ("#!/bin/sh\nif [ \"$*\" = /proc/scsi/scsi ]; then\ncat <<'EOF'\n" + text +
            "EOF\nexit 0\nfi\nexec /bin/cat \"$@\"\n")


def test_sections_follow_system_in_order_and_fstab_is_archived(klv):
    fstab = klv.fixture("fstab", FSTAB)
    result = klv.run(["-s"], binds={"/etc/fstab": fstab})
    assert result.rc == 0, result.stderr
    report = result.report
    positions = [report.index("SYSTEM\n\nHost Name:")] + [
        report.index(RULE + "\n" + title + "\n\n") for title in TITLES[1:]]
    assert positions == sorted(positions)
    # The seven host banners in this order, no other title between them.
    assert [line for line in report[positions[0]:positions[-1]].splitlines()
            if line in TITLES] == TITLES[:-1]

    messages = [e[3] for e in result.error_entries() if e[0] == "linux"]
    expected = [f"{title} section {step}" for title in TITLES for step in ("commenced", "completed")]
    assert [m for m in messages if m in expected] == expected

    devices = section(report, "DEVICES")
    assert devices.startswith("DEVICES\n\nSCSI devices:\n")
    assert "\nBlock devices:\n  KNAME" in devices
    assert devices.endswith("Loop devices:\n" + "".join(
        "  " + line + "\n" for line in os.popen("losetup -a").read().splitlines()) + "\n")
    if not os.path.exists("/proc/scsi/scsi"):
        # cat's complaint comes through " 2>&1" and holds no "error": it is copied.
        assert "SCSI devices:\n  cat: /proc/scsi/scsi: No such file or directory\n\n" in devices
    storage = section(report, "STORAGE")
    assert storage.startswith("STORAGE\n\n  Filesystem")
    assert section(report, "SERVER TUNING").startswith("SERVER TUNING\n\nulimit:" + " " * 13 + "\n  ")

    members = archive_members(result)
    assert "/etc/fstab" in members
    assert members["/etc/fstab"] == FSTAB.encode()


def test_listings_of_stub_tools_with_their_arguments_and_the_error_line_filter(klv):
    record = {name: klv.tmp / f"{name}.args" for name in ("lsblk", "losetup", "df")}
    marker = klv.tmp / "marker"
    # Output that a shell would run if it ever reached a command line unquoted.
    hostile = f"$(touch {marker}) `touch {marker}`"
    stubs = {
        "cat": scsi_cat_stub("Attached devices:\nHost: scsi0 Channel: 00 Id: 00 Lun: 00\n"
                             "  Vendor: QEMU  Model: HARDDISK  Rev: 2.5+\n"),
        "lsblk": recording_stub(record["lsblk"],
                                "KNAME TYPE MOUNTPOINT\n"
                                "sda   disk\n"
                                "lsblk: sdb: read error\n"
                                f"sdc   part /mnt/{hostile}\n"
                                "sdd   part /mnt/Error-Archive\n"),
        "losetup": recording_stub(record["losetup"], "/dev/loop0: [2049]:12 (/srv/disk.img)\n"),
        "df": recording_stub(record["df"],
                             "Filesystem Type Size Used Avail Use% Mounted on\n"
                             "/dev/vda1  ext4 20G  5.0G 14G   27%  /\n"
                             "/dev/vdb1  xfs  10G  1.0G 9.0G  10%  /srv/ERROR-100%s\n"
                             f"/dev/vdc1  ext4 1G   1M   1G    1%   /mnt/{hostile}\n"),
    }
    result = klv.run(["-s", "-A"], stubs=stubs, env={"KLV_HOSTILE": hostile})
    assert result.rc == 0, result.stderr
    assert f"\n  KLV_HOSTILE={hostile}\n" in section(result.report, "ENVIRONMENT")
    assert {name: calls(log) for name, log in record.items()} == {
        "lsblk": [LSBLK_ARGS], "losetup": [["-a"]], "df": [["--print-type", "-h"]]}

    assert section(result.report, "DEVICES") == (
        "DEVICES\n\n"
        "SCSI devices:\n"
        "  Attached devices:\n"
        "  Host: scsi0 Channel: 00 Id: 00 Lun: 00\n"
        "    Vendor: QEMU  Model: HARDDISK  Rev: 2.5+\n"
        "\n"
        "Block devices:\n"
        "  KNAME TYPE MOUNTPOINT\n"
        "  sda   disk\n"
        f"  sdc   part /mnt/{hostile}\n"
        "  sdd   part /mnt/Error-Archive\n"
        "\n"
        "Loop devices:\n"
        "  /dev/loop0: [2049]:12 (/srv/disk.img)\n"
        "\n")
    assert section(result.report, "STORAGE") == (
        "STORAGE\n\n"
        "  Filesystem Type Size Used Avail Use% Mounted on\n"
        "  /dev/vda1  ext4 20G  5.0G 14G   27%  /\n"
        f"  /dev/vdc1  ext4 1G   1M   1G    1%   /mnt/{hostile}\n"
        "\n")
    errors = [e[3] for e in result.error_entries() if e[2] == "ERROR"]
    assert errors == ["lsblk: sdb: read error", "/dev/vdb1  xfs  10G  1.0G 9.0G  10%  /srv/ERROR-100%s"]
    assert not marker.exists()


def test_proxy_passwords_reach_no_file_of_the_output_folder_and_no_archive_member(klv):
    environment = klv.fixture("environment", ETC_ENVIRONMENT)
    proxy = f"http://klvuser:{ENV_PASSWORD}@proxy.example:3128/"
    result = klv.run(["-s"], binds={"/etc/environment": environment},
                     env={"http_proxy": proxy, "HTTPS_PROXY": proxy,
                          "KLV_NOTE": f"see {proxy}index.html"})
    assert result.rc == 0, result.stderr
    block = section(result.report, "ENVIRONMENT")
    assert "\n  http_proxy=http://klvuser:***@proxy.example:3128/\n" in block
    assert "\n  HTTPS_PROXY=http://klvuser:***@proxy.example:3128/\n" in block
    assert "\n  KLV_NOTE=see http://klvuser:***@proxy.example:3128/index.html\n" in block

    files = [path for path in result.out.rglob("*") if path.is_file()]
    assert any(path.name == "klv.log" for path in files)
    members = archive_members(result)
    assert members
    for password in (ENV_PASSWORD, ETC_PASSWORD):
        for path in files:
            if path.suffixes[-2:] != [".tar", ".gz"]:
                assert password.encode() not in path.read_bytes(), path
        for name, content in members.items():
            assert password.encode() not in content, name


def test_server_tuning_shows_the_limits_of_the_shell_klv_starts(klv):
    result = klv.run(["-s", "-A"], setup="ulimit -n 777")
    assert result.rc == 0, result.stderr
    block = section(result.report, "SERVER TUNING")
    assert block.startswith("SERVER TUNING\n\nulimit:" + " " * 13 + "\n")
    assert re.search(r"^  (nofiles|open files).* 777$", block, re.M), block
    assert block.endswith("\n\n")


def test_german_headings_but_the_scsi_heading_stays_english(klv):
    result = klv.run(["-s", "-A"], env={"LANG": "C.UTF-8", "LANGUAGE": "de"})
    assert result.rc == 0, result.stderr
    report = result.report
    for title in ("UMGEBUNG", "SERVER-OPTIMIERUNG", "GERÄTE", "SPEICHER", "NETZWERK", "PAKETE"):
        assert RULE + "\n" + title + "\n\n" in report
    assert section(report, "NETZWERK").startswith("NETZWERK\n\nAdapter:\n")
    assert section(report, "PAKETE").startswith("PAKETE\n\nAktivierte Paketquellen:\n")
    devices = section(report, "GERÄTE")
    assert devices.startswith("GERÄTE\n\nSCSI devices:\n")
    assert "\nBlockgeräte:\n" in devices and "\nLoop-Geräte:\n" in devices
    assert "ulimit:" in section(report, "SERVER-OPTIMIERUNG")
    # The error log keeps the untranslated titles.
    assert "DEVICES section completed" in result.error_log
    assert "PACKAGES section completed" in result.error_log
