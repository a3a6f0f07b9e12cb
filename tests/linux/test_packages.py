#!/usr/bin/python3
"""The PACKAGES section of a real klv run: fixtures over apt's source lists and
/var/log/dpkg.log, a stub dpkg-query first on PATH, the packages side file and the archive."""
import re
import subprocess

from recording import (LOGS, RULE, archive_members, calls, markers, recorder,  # noqa: F401
                       section)

PACKAGES_LOG = f"{LOGS}/klv_packages.log"
PASSWORD = "hunter2repo"
TABLE_RULE = "=" * 40 + " " + "=" * 30 + " " + "=" * 30 + "  " + "=" * 30 + "\n"
SIDE_HEADER = ("Installed DPKG packages\n\n" + TABLE_RULE +
               f"{'Package':<40} {'Version':>30} {'Time Installed':>30}  {'Maintainer':<30}\n" +
               TABLE_RULE)

SOURCES_LIST = ("# the main archive\n"
                "deb http://deb.debian.org/debian bookworm main\n"
                "\n"
                "   \n"
                "deb-src http://deb.debian.org/debian bookworm main")   # no line break at the end
SOURCES_D = {
    "mirror.list": "deb http://mirror-error.example/debian bookworm main\n",
    "vendor.list": f"deb [arch=amd64] https://jo:{PASSWORD}@pkg.example/apt stable main\n",
}


def row(name, version, date, time, maintainer):
    return f"{name:<40} {version:>30} {date:>21}{time:>9}  {maintainer}\r\n"


def run_with_sources(klv, args, sources_list=SOURCES_LIST, sources_d=SOURCES_D, binds=None):
    """A run over fixture source lists. The folder is bound in the set-up lines, after a
    shadow of /etc/apt (made for a sources.list the host lacks) has taken its place."""
    folder = klv.tmp / "fixtures" / "sources.list.d"
    folder.mkdir(parents=True)
    for name, text in sources_d.items():
        (folder / name).write_text(text)
    binds = dict(binds or {})
    hide = []
    if sources_list is None:
        hide.append("/etc/apt/sources.list")
    else:
        binds["/etc/apt/sources.list"] = klv.fixture("sources.list", sources_list)
    return klv.run(args, binds=binds, hide=hide,
                   setup=f"mount --bind {folder} /etc/apt/sources.list.d")


def test_repositories_table_side_file_and_hostile_package(klv, tmp_path, markers):
    evil_name = f"evil$(touch${{IFS}}{markers[0]})"
    evil_version = f"1.0`touch${{IFS}}{markers[1]}`"
    packages = [("old-package", "0.9", "Someone <s@example.org>"),
                ("adduser", "3.134", "Debian Adduser Developers <adduser@packages.debian.org>"),
                (evil_name, evil_version, "Mallory <m@example.org>"),
                ("libfoo", "2.0", "Foo Team <foo@example.org>"),
                ("adduser", "3.134", "Debian Adduser Developers <adduser@packages.debian.org>")]
    listing = "".join(f"{n}\t{v}\t{m}\n" for n, v, m in packages)
    klv.stub("dpkg-query", recorder(tmp_path / "dpkg-query.args") +
             "cat <<'EOF'\n" + listing + "EOF\n")
    dpkg_log = klv.fixture("dpkg.log", (
        "2025-06-24 14:37:40 startup archives unpack\n"
        "2025-06-24 14:37:45 install adduser:all <none> 3.134\n"
        "2025-06-24 14:37:46 status half-installed adduser:all 3.134\n"
        f"2025-06-25 09:00:00 install {evil_name}:amd64 <none> {evil_version}\n"
        "2025-07-01 10:00:00 install libfoo-dev:amd64 <none> 2.0\n"))
    result = run_with_sources(klv, ["-s"], binds={"/var/log/dpkg.log": dpkg_log})
    assert result.rc == 0, result.stderr

    assert section(result.report, "PACKAGES") == (
        "PACKAGES\n\n"
        "Enabled repositories:\n"
        "  [/etc/apt/sources.list]\n"
        f"    {'deb':<10}  {'http://deb.debian.org/debian':<60} bookworm main\n"
        f"    {'deb-src':<10}  {'http://deb.debian.org/debian':<60} bookworm main\n"
        "\n"
        "  [/etc/apt/sources.list.d/vendor.list]\n"
        f"    {'deb':<10}  {'[arch=amd64]':<60} https://jo:***@pkg.example/apt stable main\n"
        "\n"
        f"installed packages are listed in the file {PACKAGES_LOG}\n\n")
    # The line holding "error" went to the error log instead.
    assert ("linux", "ERROR",
            "/etc/apt/sources.list.d/mirror.list:deb http://mirror-error.example/debian "
            "bookworm main") in [(e[0], e[2], e[3]) for e in result.error_entries()]

    # The format argument reached dpkg-query with its TAB and line-feed bytes.
    assert calls(tmp_path / "dpkg-query.args") == [
        ["--show", "--showformat=${Package}\t${Version}\t${Maintainer}\n"]]
    # sort -u: once each, in byte order. The hostile name and version reached grep unchanged
    # (so its install time was found) and ran nothing.
    assert (result.logs / "klv_packages.log").read_bytes() == (SIDE_HEADER + "".join([
        row("adduser", "3.134", "2025-06-24", "14:37:45",
            "Debian Adduser Developers <adduser@packages.debian.org>"),
        row(evil_name, evil_version, "2025-06-25", "09:00:00", "Mallory <m@example.org>"),
        # The prefix match of the install-time query, kept: foo-dev's entry gives foo's time.
        row("libfoo", "2.0", "2025-07-01", "10:00:00", "Foo Team <foo@example.org>"),
        # Installed before the oldest entry: blank time, still CR LF.
        row("old-package", "0.9", "", "", "Someone <s@example.org>")])).encode()
    assert not any(marker.exists() for marker in markers)

    members = archive_members(result)
    assert PACKAGES_LOG in members and members[PACKAGES_LOG].startswith(SIDE_HEADER.encode())
    for path in result.out.rglob("*"):
        if path.is_file():
            assert PASSWORD.encode() not in path.read_bytes(), path
    for name, content in members.items():
        assert PASSWORD.encode() not in content, name
    messages = [e[3] for e in result.error_entries() if e[0] == "linux"]
    assert "PACKAGES section commenced" in messages and "PACKAGES section completed" in messages


def test_no_sources_gives_the_grep_complaint_group(klv):
    klv.stub("dpkg-query", "#!/bin/sh\nexit 0\n")
    result = run_with_sources(klv, ["-s", "-A"], sources_list=None, sources_d={})
    assert result.rc == 0, result.stderr
    complaint = f"    {'/etc/apt/sources.list:':<10}  {'No':<60} such file or directory\n"
    pattern = f"    {'/etc/apt/sources.list.d/*:':<10}  {'No':<60} such file or directory\n"
    assert section(result.report, "PACKAGES").startswith(
        "PACKAGES\n\nEnabled repositories:\n  [grep]\n" + complaint + pattern + "\n"
        "installed packages are listed in the file")


def test_host_without_dpkg_query_still_names_and_queues_the_side_file(klv):
    klv.stub("dpkg-query", "#!/bin/sh\necho \"sh: 1: dpkg-query: not found\" >&2\nexit 127\n")
    result = run_with_sources(klv, ["-s"])
    assert result.rc == 0, result.stderr
    assert (result.logs / "klv_packages.log").read_text() == SIDE_HEADER
    assert section(result.report, "PACKAGES").endswith(
        f"installed packages are listed in the file {PACKAGES_LOG}\n\n")
    assert PACKAGES_LOG in archive_members(result)


def test_side_file_that_cannot_be_opened_is_logged_and_nothing_of_the_table_follows(klv, tmp_path):
    klv.stub("dpkg-query", recorder(tmp_path / "dpkg-query.args") + "exit 0\n")
    blocker = klv.var_opt / "Corvane" / "klv" / "logs" / "klv_packages.log"
    blocker.mkdir(parents=True)
    (blocker / "keep").write_text("")
    result = run_with_sources(klv, ["-s"])
    assert result.rc == 0, result.stderr
    block = section(result.report, "PACKAGES")
    assert block.endswith("stable main\n\n") and "installed packages" not in block
    assert calls(tmp_path / "dpkg-query.args") == []
    assert ("linux", "ERROR", f"fopen on {PACKAGES_LOG} failed: Is a directory") in [
        (e[0], e[2], e[3]) for e in result.error_entries()]
    members = archive_members(result)
    assert not [name for name in members if name.startswith(PACKAGES_LOG)]
    assert "PACKAGES section completed" in result.error_log


def test_real_run_writes_both_sections_their_side_files_and_archive_entries(klv):
    klv.real_package_list = True
    result = klv.run(["-s"])
    assert result.rc == 0, result.stderr
    titles = [line for line in result.report.splitlines()
              if re.fullmatch(r"[A-Z][A-Z ]+", line)]
    assert titles.index("SYSTEM") < titles.index("NETWORKING") < titles.index("PACKAGES")
    assert RULE + "\nNETWORKING\n\nAdapters:\n" in result.report
    assert RULE + "\nPACKAGES\n\nEnabled repositories:\n" in result.report

    listed = subprocess.run(
        ["dpkg-query", "--show", "--showformat=${Package}\t${Version}\t${Maintainer}\n"],
        capture_output=True, text=True, check=True).stdout
    side = (result.logs / "klv_packages.log").read_bytes()
    assert side.startswith(SIDE_HEADER.encode())
    rows = side[len(SIDE_HEADER):].split(b"\r\n")
    assert rows[-1] == b"" and len(rows) - 1 == len(set(listed.splitlines()))
    assert (result.logs / "klv_netstat.log").read_text().startswith("Network statistics\n\n")

    members = archive_members(result)
    assert {"/etc/hosts", f"{LOGS}/klv_netstat.log", PACKAGES_LOG} <= set(members)
