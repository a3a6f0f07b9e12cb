#!/usr/bin/python3
"""The NETWORKING section of a real klv run: stub lspci, ip and netstat first on PATH, a
fixture over /etc/environment, the netstat side file and the archive members."""
from recording import LOGS, archive_members, calls, markers, recorder, section  # noqa: F401

NETSTAT_LOG = f"{LOGS}/klv_netstat.log"
PASSWORD = "Pr0xyPassw0rd"
ENV_PASSWORD = "EnvPassw0rd"

ENVIRONMENT = (
    "LANG=C.UTF-8\n"
    f"http_proxy=http://proxyuser:{PASSWORD}@proxy.example:3128\n"
    f"export HTTPS_PROXY = https://proxyuser:{PASSWORD}@proxy.example:3128/\n"
    "ftp_proxy  = ftp://not-copied.example\n"
    "no_proxy=localhost,127.0.0.1")   # a last line without a line break


def network_stubs(klv, tmp_path, markers):
    listing = ("00:03.0 Ethernet controller: Red Hat, Inc. Virtio network device\n"
               "00:02.0 VGA compatible controller: Cirrus Logic GD 5446\n"
               f"$(touch${{IFS}}{markers[0]}) Ethernet controller: Hostile Slot\n"
               f"`touch${{IFS}}{markers[1]}` Network controller: Hostile Slot\n")
    klv.stub("lspci", recorder(tmp_path / "lspci.args") +
             "if [ $# -eq 0 ]; then\ncat <<'EOF'\n" + listing + "EOF\nexit 0\nfi\n"
             "printf '%s Ethernet controller: details\\n\\tKernel driver in use: virtio-pci\\n\\n' \"$3\"\n")
    klv.stub("ip", recorder(tmp_path / "ip.args") +
             "printf '1: lo: <LOOPBACK,UP,LOWER_UP> mtu 65536\\n    inet 127.0.0.1/8 scope host lo\\n'\n")
    klv.stub("netstat", recorder(tmp_path / "netstat.args") +
             "printf 'Active Internet connections (servers and established)\\n'\n"
             "printf 'tcp 0 0 0.0.0.0:22 0.0.0.0:* LISTEN 612/sshd\\n'\n"
             "printf \"netstat: no support for \\`AF IPX' on this system.\\n\" >&2\n")


def test_blocks_side_file_archive_and_hostile_slots(klv, tmp_path, markers):
    network_stubs(klv, tmp_path, markers)
    environment = klv.fixture("environment", ENVIRONMENT)
    result = klv.run(["-s"], binds={"/etc/environment": environment},
                     env={"http_proxy": f"http://envuser:{ENV_PASSWORD}@proxy.example:3128"})
    assert result.rc == 0, result.stderr

    assert section(result.report, "NETWORKING") == (
        "NETWORKING\n\n"
        "Adapters:\n"
        "  00:03.0 Ethernet controller: details\n"
        "  \tKernel driver in use: virtio-pci\n"
        "  \n"
        f"  $(touch${{IFS}}{markers[0]}) Ethernet controller: details\n"
        "  \tKernel driver in use: virtio-pci\n"
        "  \n"
        f"  `touch${{IFS}}{markers[1]}` Ethernet controller: details\n"
        "  \tKernel driver in use: virtio-pci\n"
        "  \n"
        "\n"
        "Interfaces:\n"
        "  1: lo: <LOOPBACK,UP,LOWER_UP> mtu 65536\n"
        "      inet 127.0.0.1/8 scope host lo\n"
        "\n"
        "Proxy settings:\n"
        "  http_proxy=http://proxyuser:***@proxy.example:3128\n"
        "  export HTTPS_PROXY = https://proxyuser:***@proxy.example:3128/\n"
        "  no_proxy=localhost,127.0.0.1\n"
        "Network statistics:\n\n"
        f"  network statistics are listed in the file {NETSTAT_LOG}\n\n")

    # Each slot reached lspci as one unchanged argument, and nothing was run.
    assert calls(tmp_path / "lspci.args") == [
        [], ["-v", "-s", "00:03.0"],
        ["-v", "-s", f"$(touch${{IFS}}{markers[0]})"],
        ["-v", "-s", f"`touch${{IFS}}{markers[1]}`"]]
    assert not any(marker.exists() for marker in markers)
    assert calls(tmp_path / "ip.args") == [["addr", "show"]]
    assert calls(tmp_path / "netstat.args") == [["-atup"]]

    # The side file: title, empty line, netstat's output and its error output.
    assert (result.logs / "klv_netstat.log").read_bytes() == (
        b"Network statistics\n\n"
        b"Active Internet connections (servers and established)\n"
        b"tcp 0 0 0.0.0.0:22 0.0.0.0:* LISTEN 612/sshd\n"
        b"netstat: no support for `AF IPX' on this system.\n")

    members = archive_members(result)
    assert {"/etc/hosts", NETSTAT_LOG, f"{LOGS}/klv.log", f"{LOGS}/klv_errors.log"} <= set(members)
    assert members["/etc/hosts"] == open("/etc/hosts", "rb").read()
    # No password in the clear: not in the output folder, not in any archive member.
    for secret in (PASSWORD, ENV_PASSWORD):
        for path in result.out.rglob("*"):
            if path.is_file():
                assert secret.encode() not in path.read_bytes(), path
        for name, content in members.items():
            assert secret.encode() not in content, name

    messages = [e[3] for e in result.error_entries() if e[0] == "linux"]
    assert "NETWORKING section commenced" in messages
    assert "NETWORKING section completed" in messages
    assert not [e for e in result.error_entries() if e[2] == "ERROR"]


def test_side_file_that_cannot_be_opened_is_logged_and_not_queued(klv, tmp_path, markers):
    network_stubs(klv, tmp_path, markers)
    # A folder of the side file's name that the start-up clean-up cannot remove.
    blocker = klv.var_opt / "Corvane" / "klv" / "logs" / "klv_netstat.log"
    blocker.mkdir(parents=True)
    (blocker / "keep").write_text("")
    result = klv.run(["-s"])
    assert result.rc == 0, result.stderr
    block = section(result.report, "NETWORKING")
    assert block.endswith("Network statistics:\n\n")
    assert calls(tmp_path / "netstat.args") == []      # netstat never ran
    assert ("linux", "ERROR", f"fopen on {NETSTAT_LOG} failed: Is a directory") in [
        (e[0], e[2], e[3]) for e in result.error_entries()]
    members = archive_members(result)
    assert NETSTAT_LOG not in members and f"{NETSTAT_LOG}/keep" not in members
    assert "/etc/hosts" in members
    assert "NETWORKING section completed" in result.error_log


def test_missing_environment_file_and_missing_tools(klv, tmp_path):
    # No /etc/environment, and lspci, ip and netstat all unknown to the shell: their
    # complaints go to the console, except netstat's, which reaches the side file.
    for name in ("lspci", "ip", "netstat"):
        klv.stub(name, "#!/bin/sh\necho \"sh: 1: $0: not found\" >&2\nexit 127\n")
    result = klv.run(["-s", "-A"], hide=["/etc/environment"])
    assert result.rc == 0, result.stderr
    assert section(result.report, "NETWORKING") == (
        "NETWORKING\n\n"
        "Adapters:\n\n"
        "Interfaces:\n\n"
        "Proxy settings:\n"
        "  no data is available\n\n"
        "Network statistics:\n\n"
        f"  network statistics are listed in the file {NETSTAT_LOG}\n\n")
    assert ("ERROR", "fopen on /etc/environment failed: No such file or directory") in [
        (e[2], e[3]) for e in result.error_entries()]
    side = (result.logs / "klv_netstat.log").read_text()
    assert side.startswith("Network statistics\n\n") and "netstat: not found" in side
