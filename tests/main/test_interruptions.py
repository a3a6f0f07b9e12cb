#!/usr/bin/python3
"""SIGTERM, SIGINT and SIGHUP while klv waits for a child program: the child's whole process
group ends with it, the partial archive and the temporary settings file go, and klv ends by
the same signal."""
import json
import os
import pathlib
import platform
import shutil
import signal
import threading
import time

import pytest

from conftest import KLV_BINARY

# A tar that writes a partial archive, then keeps a pipeline of its own running, as tar does
# with gzip. It records its process group and the PID of the klv that started it.
SLOW_TAR = """#!/bin/sh
printf 'partial' > "$2"
awk '{{print $5}}' /proc/$$/stat > "{record}.group"
p=$PPID
while [ "$p" -gt 1 ] && [ "$(readlink /proc/$p/exe)" != "{klv}" ]; do
  p=$(awk '{{print $4}}' /proc/$p/stat)
done
echo "$p" > "{record}.klv"
sleep 300 | cat
"""


def started_by_run(entry, stub_dir):
    """Whether process entry of /proc was started by a run: it inherited the run's PATH,
    which begins with its stub folder. Raises OSError for a process that has gone."""
    environment = pathlib.Path(f"/proc/{entry}/environ").read_bytes().split(b"\0")
    return any(v.startswith(f"PATH={stub_dir}:".encode()) for v in environment)


def processes_of_run(stub_dir, group):
    """Live (not zombie) processes of process group group that a run started."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            text = pathlib.Path(f"/proc/{entry}/stat").read_text()
            if not started_by_run(entry, stub_dir):
                continue
        except OSError:
            continue
        fields = text[text.rindex(")") + 2:].split()
        if fields[0] != "Z" and int(fields[2]) == group:
            found.append(int(entry))
    return found


def wait_for(path, seconds=240):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if path.exists() and path.read_text().strip():
            return path.read_text().strip()
        time.sleep(0.05)
    pytest.fail(f"{path} never appeared")


@pytest.mark.parametrize("signum", [signal.SIGTERM, signal.SIGINT, signal.SIGHUP])
def test_a_signal_during_the_archive_step_ends_tar_and_removes_its_archive(klv, tmp_path,
                                                                          signum):
    record = tmp_path / "tar"
    klv.stub("tar", SLOW_TAR.format(record=record, klv=os.path.realpath(KLV_BINARY)))
    out = klv.var_opt / "Corvane" / "klv"
    out.mkdir(parents=True)
    (out / ".settings").write_text('{"previous": 1}')
    finished = {}
    runner = threading.Thread(target=lambda: finished.update(result=klv.run(["-s"])))
    runner.start()
    group = None
    try:
        klv_pid = int(wait_for(record.with_suffix(".klv")))
        # Never a signal to anything but the run's klv (the stub's walk ends at PID 1 when
        # it finds no klv above it).
        assert klv_pid > 1 and os.readlink(f"/proc/{klv_pid}/exe") == \
            os.path.realpath(KLV_BINARY), "the stub found no klv above it"
        group = int(wait_for(record.with_suffix(".group")))
        klv_group = os.getpgid(klv_pid)
        children_seen = processes_of_run(klv.stub_dir, group)
        os.kill(klv_pid, signum)                     # klv alone, never its group
        deadline = time.monotonic() + 60
        while processes_of_run(klv.stub_dir, group) and time.monotonic() < deadline:
            time.sleep(0.05)
        survivors = processes_of_run(klv.stub_dir, group)
    finally:
        # Whatever of the test's own stub is left holds the run's output pipes open.
        for pid in processes_of_run(klv.stub_dir, group) if group is not None else []:
            os.kill(pid, signal.SIGKILL)
        runner.join(timeout=300)
    assert group != klv_group                        # the child leads a group of its own
    assert children_seen
    assert survivors == []
    result = finished["result"]
    assert result.rc == -signum
    assert result.archives() == []
    assert not os.path.lexists(out / ".settings.new")
    assert (out / ".settings").read_text() == '{"previous": 1}'


def test_a_background_process_that_ignores_the_signal_ends_with_the_run(klv, tmp_path):
    # A manifest command that ignores SIGTERM leaves a background process that ignores it
    # too (an ignored signal stays ignored in the children). Only the kill of the whole
    # group after the grace ends it; had it survived, it would write once the run is over.
    # The service product's folder lies in the scratch /var/opt; its program file makes it
    # installed.
    record = tmp_path / "background"
    go = tmp_path / "go"
    written = tmp_path / "written"
    command = (f"trap '' TERM; (echo $PPID $$ > {record}; i=0; "
               f"while [ ! -e {go} ] && [ $i -lt 600 ]; do sleep 0.5; i=$((i+1)); done; "
               f"touch {written}) & wait")
    product = klv.var_opt / "Corvane" / "pellworth"
    product.mkdir(parents=True)
    (product / "klv_manifest.json").write_text(json.dumps({"Linux": {"archive": {"commands": [
        {"command": command, "file": "./logs/klv_plw-background.log", "mode": "w"}]}}}))
    (product / "klv_manifest.json").chmod(0o644)
    program = "/opt/Corvane/pellworth/bin/pellworthd"
    setup = "\n".join(["mount -t tmpfs -o mode=755 tmpfs /opt",
                       f"mkdir -p {os.path.dirname(program)}", f"touch {program}"])
    finished = {}
    runner = threading.Thread(target=lambda: finished.update(result=klv.run(["-s"],
                                                                            setup=setup)))
    runner.start()
    group = None
    try:
        klv_pid, group = map(int, wait_for(record).split())
        # Never a signal to anything but the run's klv.
        assert klv_pid > 1 and os.readlink(f"/proc/{klv_pid}/exe") == \
            os.path.realpath(KLV_BINARY), "the command was not started by klv"
        children_seen = processes_of_run(klv.stub_dir, group)
        os.kill(klv_pid, signal.SIGTERM)
        runner.join(timeout=120)
        # The run is over: a survivor would now write its file and end.
        go.write_text("")
        deadline = time.monotonic() + 60
        while processes_of_run(klv.stub_dir, group) and time.monotonic() < deadline:
            time.sleep(0.05)
        survivors = processes_of_run(klv.stub_dir, group)
    finally:
        go.write_text("")
        for pid in processes_of_run(klv.stub_dir, group) if group is not None else []:
            os.kill(pid, signal.SIGKILL)
        runner.join(timeout=300)
    assert children_seen
    assert finished["result"].rc == -signal.SIGTERM
    assert survivors == []
    assert not written.exists()


# Runs a program with a new pseudo-terminal as its controlling terminal and standard input,
# and ends with the program's exit status (124 when it does not end in time).
ON_A_TERMINAL = """
import os, pty, sys, time
tostop = sys.argv[1] == "tostop"
pid, fd = pty.fork()
if pid == 0:
    if tostop:      # a background process that writes on the terminal is stopped
        os.system("stty tostop")
    os.execv(sys.argv[2], sys.argv[2:])
os.set_blocking(fd, False)
deadline = time.monotonic() + 270     # a whole run on a loaded machine
while time.monotonic() < deadline:
    done, status = os.waitpid(pid, os.WNOHANG)
    if done:
        sys.exit(os.waitstatus_to_exitcode(status))
    try:
        os.read(fd, 65536)      # the terminal's output, drained
    except OSError:
        pass
    time.sleep(0.05)
os.kill(pid, 9)
os.waitpid(pid, 0)
sys.exit(124)
"""


def test_a_child_that_reads_a_terminal_does_not_stop_the_run(klv, tmp_path):
    # Children lead groups of their own, outside the terminal's foreground group: reading
    # the terminal would stop them (SIGTTIN) and klv would wait forever.
    record = tmp_path / "tar-read"
    klv.stub("tar", f"#!/bin/sh\nread line; echo \"status $?\" > {record}\nexit 0\n")
    result = klv.run(["-c", ON_A_TERMINAL, "-", KLV_BINARY, "-s"], program="/usr/bin/python3",
                     timeout=300)
    assert result.rc == 0, result.stderr
    assert record.read_text() == "status 1\n"           # end of input, not a stop


def test_a_child_that_writes_on_a_terminal_set_to_tostop_does_not_stop_the_run(klv, tmp_path):
    # With the terminal's tostop flag a write from outside the foreground group would stop
    # the child (SIGTTOU) and klv would wait forever: children write on as before.
    record = tmp_path / "tar-wrote"
    klv.stub("tar", f"#!/bin/sh\necho 'a line of tar' > /dev/tty\necho wrote > {record}\nexit 0\n")
    result = klv.run(["-c", ON_A_TERMINAL, "tostop", KLV_BINARY, "-s"],
                     program="/usr/bin/python3", timeout=300)
    assert result.rc == 0, result.stderr
    assert record.read_text() == "wrote\n"


def holder_of(path, stub_dir):
    """PID of a process of the run that has path open (the run's PATH begins with its stub
    folder), or None."""
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            if not started_by_run(entry, stub_dir):
                continue
            for fd in pathlib.Path(f"/proc/{entry}/fd").iterdir():
                if os.readlink(fd) == path:
                    return int(entry)
        except OSError:
            continue
    return None


CALL_NUMBERS = {"x86_64": {"openat": 257, "fsync": 74},
                "aarch64": {"openat": 56, "fsync": 82}}.get(platform.machine())


def in_call(pid, number):
    """Whether process pid is inside the system call of that number (held there by strace)."""
    try:
        return pathlib.Path(f"/proc/{pid}/syscall").read_text().split()[0] == str(number)
    except (OSError, IndexError):
        return False


@pytest.mark.parametrize("call,hold", [
    ("fsync", "delay_enter"),
    # Held on its way out of the open: the file exists, the next instruction is klv's own.
    ("openat", "delay_exit"),
])
def test_a_signal_while_the_settings_file_is_written_removes_its_temporary_file(klv, call,
                                                                                hold):
    # The write is held in a call (strace), so the signal surely meets it there.
    strace = shutil.which("strace")
    if strace is None:
        pytest.skip("strace is not installed")
    if CALL_NUMBERS is None:
        pytest.skip(f"system call numbers on {platform.machine()} are not known here")
    out = klv.var_opt / "Corvane" / "klv"
    out.mkdir(parents=True)
    (out / ".settings").write_text('{"previous": 1}')
    temporary = "/var/opt/Corvane/klv/.settings.new"
    finished = {}
    runner = threading.Thread(target=lambda: finished.update(result=klv.run(
        ["-f", "--seccomp-bpf", "-qq", "-o", "/dev/null", "-P", temporary,
         "-e", f"trace={call}", "-e", f"inject={call}:{hold}=10000000:when=1",
         KLV_BINARY, "-s", "-A"],
        program=strace, env={"ASAN_OPTIONS": "detect_leaks=0"}, timeout=290)))
    runner.start()
    try:
        deadline = time.monotonic() + 250
        pid = None
        while pid is None and time.monotonic() < deadline and runner.is_alive():
            pid = holder_of(temporary, klv.stub_dir)
            if pid is not None and not in_call(pid, CALL_NUMBERS[call]):
                pid = None
            time.sleep(0.02)
        assert pid is not None, "the settings file was never written"
        os.kill(pid, signal.SIGTERM)
    finally:
        runner.join(timeout=300)
    assert finished["result"].rc in (-signal.SIGTERM, 128 + signal.SIGTERM)
    assert not os.path.lexists(out / ".settings.new")
    assert (out / ".settings").read_text() == '{"previous": 1}'
