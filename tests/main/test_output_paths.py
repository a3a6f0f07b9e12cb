#!/usr/bin/python3
"""The folders on the way to the logs, the files klv makes there and the run lock: another
user who owns or may write one of the folders stops the run before anything is written, a
link at the name of a file klv makes is never followed, every file a run writes is root's
alone whatever the umask, and only root can hold the lock."""
import hashlib
import json
import os
import shlex
import stat
import tarfile

import pytest

from conftest import NOBODY

OUT = "/var/opt/Corvane/klv"
LOGS_NAMES = ("klv_packages.log", "klv_netstat.log", "klv.log", "klv_errors.log")
AS_NOBODY = f"setpriv --reuid={NOBODY} --regid={NOBODY} --clear-groups"

# Run as the owner of one folder on the way to the logs, for at most about 30 seconds: takes
# the way below it over (a folder of root's inside a folder one owns can be moved aside
# without any right on the folder itself) and keeps planting links at the names of the
# logs and the side files.
PLANTER = r"""
owned=$1 logs=$2 victims=$3
i=0
while [ $i -lt 1500 ]; do
  i=$((i+1))
  if [ "$logs" != "$owned" ]; then
    step=$logs
    while [ "$(dirname "$step")" != "$owned" ]; do step=$(dirname "$step"); done
    [ "$(stat -c %u "$step" 2>/dev/null)" = 65534 ] || mv "$step" "$step.$i" 2>/dev/null
    mkdir -p "$logs" 2>/dev/null
  fi
  for name in klv_packages.log klv_netstat.log klv.log klv_errors.log; do
    ln -sfn "$victims/$name" "$logs/$name" 2>/dev/null
  done
  touch "$owned/.planting" 2>/dev/null
  sleep 0.02
done
"""


def digest(path):
    return hashlib.sha256(path.read_bytes()).hexdigest()


def victims(tmp_path, names=LOGS_NAMES):
    """Root's files outside the scratch /var/opt that nothing may change, with their
    digests."""
    folder = tmp_path / "victims"
    folder.mkdir(exist_ok=True)
    for name in names:
        (folder / name).write_text(f"precious content of {name}\n")
    return folder, {name: digest(folder / name) for name in names}


def unchanged(folder, digests):
    return {name: digest(folder / name) for name in digests} == digests


def output_tree(klv):
    """The output folder and its logs folder as an earlier run left them, with a stale
    file in the logs and a settings file."""
    logs = klv.var_opt / "Corvane" / "klv" / "logs"
    logs.mkdir(parents=True)
    for folder in (logs, logs.parent, logs.parent.parent):
        folder.chmod(0o755)
    (logs / "stale.txt").write_text("from the last run\n")
    (logs.parent / ".settings").write_text('{"version": 1, "kept": true}\n')
    return logs.parent


def untouched(out):
    return ((out / "logs" / "stale.txt").exists() and
            not (out / "logs" / "klv_errors.log").exists() and
            json.loads((out / ".settings").read_text()) == {"version": 1, "kept": True})


@pytest.mark.parametrize("level", ["Corvane", "Corvane/klv", "Corvane/klv/logs"])
def test_a_folder_of_another_user_stops_the_run_while_that_user_plants_links(klv, tmp_path,
                                                                             level):
    folder, before = victims(tmp_path)
    output_tree(klv)
    os.chown(klv.var_opt / level, NOBODY, NOBODY)
    owned = f"/var/opt/{level}"
    planter = " ".join([AS_NOBODY, "sh", "-c", shlex.quote(PLANTER), "planter", owned,
                        OUT + "/logs", str(folder)])
    # The planting is under way before klv starts (at most 30 seconds of waiting).
    setup = (f"{planter} >/dev/null 2>&1 &\n"
             f"i=0; while [ ! -e {owned}/.planting ] && [ $i -lt 300 ]; do "
             "sleep 0.1; i=$((i+1)); done")
    result = klv.run(["-s", "-A"], setup=setup, own_processes=True)
    assert unchanged(folder, before)
    assert result.rc == 1
    assert result.stderr == ("klv: refusing a folder that neither root nor the running user "
                             f"owns: {owned} (owner {NOBODY})\n")


FOLDER_MODES = [
    ("Corvane", 0o777, 0, True),
    ("Corvane", 0o1777, 0, True),
    ("Corvane/klv", 0o775, 1234, True),
    ("Corvane/klv", 0o757, 0, True),
    ("Corvane/klv/logs", 0o770, 1234, True),
    ("Corvane/klv/logs", 0o2777, 0, True),
    # Made by klv under umask 002: only root's group may write.
    ("Corvane", 0o775, 0, False),
    ("Corvane/klv", 0o775, 0, False),
    ("Corvane/klv/logs", 0o2775, 0, False),
    # Not writable by the group at all: whatever the group is.
    ("Corvane/klv/logs", 0o755, 1234, False),
]


@pytest.mark.parametrize("level,mode,group,refused", FOLDER_MODES,
                         ids=[f"{l}-{m:04o}-{g}" for l, m, g, _ in FOLDER_MODES])
def test_a_folder_others_may_write_stops_the_run_before_anything_is_written(klv, level, mode,
                                                                            group, refused):
    out = output_tree(klv)
    os.chown(klv.var_opt / level, 0, group)
    os.chmod(klv.var_opt / level, mode)
    result = klv.run(["-s", "-A"])
    if not refused:
        assert result.rc == 0, result.stderr
        return
    assert result.rc == 1
    assert result.stderr == ("klv: refusing a folder that users other than root or the running "
                             f"user may write: /var/opt/{level} (mode {mode:04o}, group {group})\n")
    assert untouched(out)


ACL_ENTRIES = [
    ("u:65534:rwx", "ACL entry user 65534"),
    ("g:4321:rwx", "ACL entry group 4321"),
    # Read and search only: nobody else may write.
    ("u:65534:rx", None),
    # The mask takes write away from the entry.
    ("u:65534:rwx,m::rx", None),
]


@pytest.mark.parametrize("level", ["Corvane", "Corvane/klv", "Corvane/klv/logs"])
@pytest.mark.parametrize("entry,detail", ACL_ENTRIES, ids=[e for e, _ in ACL_ENTRIES])
def test_an_acl_entry_that_lets_another_user_write_stops_the_run(klv, level, entry, detail):
    # Owned by root, group root, mode 0750: the group bits then show the ACL's mask, and
    # only the named entry lets anyone else write.
    out = output_tree(klv)
    folder = klv.var_opt / level
    folder.chmod(0o750)
    result = klv.run(["-s", "-A"], setup=f"setfacl -m {entry} /var/opt/{level}")
    if detail is None:
        assert result.rc == 0, result.stderr
        return
    assert result.rc == 1
    assert result.stderr == ("klv: refusing a folder that users other than root or the running "
                             f"user may write: /var/opt/{level} ({detail})\n")
    assert untouched(out)


@pytest.mark.parametrize("level", ["/var", "/var/opt"])
def test_a_folder_of_another_user_above_the_output_folder_stops_the_run(klv, level):
    out = output_tree(klv)
    setup = f"chown {NOBODY} /var/opt"
    if level == "/var":
        # A stand-in for /var of that user, with the scratch /var/opt bound in again.
        var = klv.tmp / "var"
        (var / "opt").mkdir(parents=True)
        os.chown(var, NOBODY, NOBODY)
        setup = (f"mount --bind {shlex.quote(str(var))} /var\n"
                 f"mount --bind {shlex.quote(str(klv.var_opt))} /var/opt")
    result = klv.run(["-s", "-A"], setup=setup)
    assert result.rc == 1
    assert result.stderr == ("klv: refusing a folder that neither root nor the running user "
                             f"owns: {level} (owner {NOBODY})\n")
    assert untouched(out)


def test_an_output_folder_that_is_a_regular_file_cannot_be_made(klv):
    (klv.var_opt / "Corvane").mkdir()
    (klv.var_opt / "Corvane" / "klv").write_text("not a folder\n")
    result = klv.run(["-s", "-A"])
    assert result.rc == 1
    assert result.stderr == (f"klv: mkdir on {OUT}/logs failed: Not a directory\n\n"
                             f"klv: failed to create folder {OUT}/logs: Not a directory\n")
    assert (klv.var_opt / "Corvane" / "klv").read_text() == "not a folder\n"


def test_the_folder_a_root_link_leads_to_must_pass_the_same_rule(klv):
    moved = klv.var_opt / "other-disk"
    moved.mkdir()
    moved.chmod(0o777)
    (klv.var_opt / "Corvane").mkdir()
    os.symlink("/var/opt/other-disk", klv.var_opt / "Corvane" / "klv")
    result = klv.run(["-s", "-A"])
    assert result.rc == 1
    # The folder is named as the way reached it: through the link.
    assert result.stderr == ("klv: refusing a folder that users other than root or the running "
                             "user may write: /var/opt/other-disk (mode 0777, group 0)\n")
    assert os.listdir(moved) == []


def test_two_runs_in_a_row_under_umask_002_both_work(klv):
    for run in ("first", "second"):
        result = klv.run(["-s"], setup="umask 002")
        assert result.rc == 0, (run, result.stderr)
        assert "logging disabled" in result.error_log
    for folder in (result.root / "Corvane", result.out, result.logs):
        assert stat.S_IMODE(folder.stat().st_mode) == 0o775
        assert folder.stat().st_gid == 0
    lock = result.out / ".lock"
    assert stat.S_IMODE(lock.stat().st_mode) == 0o600 and lock.stat().st_uid == 0
    # The lock file belongs to the runs, not to what support gets.
    for archive in result.archives():
        with tarfile.open(archive) as tar:
            assert not [m for m in tar.getnames() if m.endswith(".lock")]


def test_a_product_folder_of_another_user_beside_the_output_folder_does_not_stop_a_run(klv):
    product = klv.var_opt / "Corvane" / "pellworth"
    (product / "logs").mkdir(parents=True)
    for folder in (product, product / "logs"):
        os.chown(folder, NOBODY, NOBODY)
        folder.chmod(0o777)
    (klv.var_opt / "Corvane").chmod(0o755)
    result = klv.run(["-s", "-A"], setup="umask 002")
    assert result.rc == 0, result.stderr
    assert "logging disabled" in result.error_log


# A service product installed with its manifest in its folder below /var/opt/Corvane.
PLW_PROGRAM = "/opt/Corvane/pellworth/bin/pellworthd"
DPKG_QUERY = r"""#!/bin/sh
case "$2" in
  pellworth) printf 'pellworth\t7.0.3\n' ;;
  *) echo "dpkg-query: no packages found matching $2" >&2; exit 1 ;;
esac
"""


def service_product(klv, commands):
    folder = klv.var_opt / "Corvane" / "pellworth"
    folder.mkdir(parents=True)
    (folder / "klv_manifest.json").write_text(json.dumps({"Linux": {"archive": {
        "files": [], "commands": [{"command": c, "file": f, "mode": m}
                                  for c, f, m in commands]}}}))
    (folder / "klv_manifest.json").chmod(0o644)
    return "\n".join(["mount -t tmpfs -o mode=755 tmpfs /opt", "umask 022",
                      f"mkdir -p {os.path.dirname(PLW_PROGRAM)}", f"touch {PLW_PROGRAM}"])


def test_a_command_output_at_a_link_or_a_fifo_is_not_opened(klv, tmp_path):
    # The output folder is not emptied: what root left at a command output's name (a link
    # made by hand, a FIFO) is still there when the command runs.
    folder, before = victims(tmp_path, ("w.txt", "a.txt"))
    setup = service_product(klv, [("echo through the link", "./plw-w.txt", "w"),
                                  ("echo through the link", "./plw-a.txt", "a"),
                                  ("echo into the fifo", "./plw-fifo.txt", "w"),
                                  ("echo plain", "./plw-plain.txt", "w")])
    out = klv.var_opt / "Corvane" / "klv"
    out.mkdir()
    os.symlink(folder / "w.txt", out / "plw-w.txt")
    os.symlink(folder / "a.txt", out / "plw-a.txt")
    os.mkfifo(out / "plw-fifo.txt")
    result = klv.run(["-s", "-A"], setup=setup, stubs={"dpkg-query": DPKG_QUERY}, timeout=170)
    assert result.rc == 0, result.stderr
    assert unchanged(folder, before)
    errors = [e[3] for e in result.error_entries() if e[2] == "ERROR"]
    for name in ("plw-w.txt", "plw-a.txt"):
        assert f"fopen on {OUT}/{name} failed: Too many levels of symbolic links" in errors
        assert (out / name).is_symlink()
    assert f"fopen on {OUT}/plw-fifo.txt failed: No such device or address" in errors
    assert (out / "plw-plain.txt").read_text() == "plain\n"


def test_a_lock_held_or_tried_by_another_user_does_not_stop_a_run(klv):
    first = klv.run(["-s", "-A"])
    assert first.rc == 0, first.stderr
    marks = klv.var_opt / "marks"
    marks.mkdir()
    os.chown(marks, NOBODY, NOBODY)
    # Nobody holds the folder itself (at most 60 seconds), and tries the lock file.
    setup = "\n".join([
        f"{AS_NOBODY} flock -n {OUT} sh -c 'touch /var/opt/marks/held; sleep 60' "
        ">/dev/null 2>&1 &",
        "i=0; while [ ! -e /var/opt/marks/held ] && [ $i -lt 300 ]; do sleep 0.1; i=$((i+1)); done",
        f"{AS_NOBODY} flock -n {OUT}/.lock true 2>/dev/null || echo refused > /var/opt/marks/lock",
    ])
    result = klv.run(["-s", "-A"], setup=setup, own_processes=True)
    assert (marks / "held").exists()
    assert (marks / "lock").read_text() == "refused\n"
    assert result.rc == 0, result.stderr
    assert "logging disabled" in result.error_log


@pytest.mark.parametrize("kind,reason", [
    ("link", "Too many levels of symbolic links"),
    ("folder", "Is a directory"),
    ("fifo", "No such device or address"),
    ("foreign", f"owned by user {NOBODY}"),
])
def test_a_lock_file_that_cannot_be_used_stops_the_run(klv, tmp_path, kind, reason):
    folder, before = victims(tmp_path, ("lock",))
    out = output_tree(klv)
    lock = out / ".lock"
    if kind == "link":
        os.symlink(folder / "lock", lock)
    elif kind == "folder":
        lock.mkdir()
    elif kind == "fifo":
        os.mkfifo(lock)
    else:
        lock.write_text("")
        os.chown(lock, NOBODY, NOBODY)
    result = klv.run(["-s", "-A"], timeout=120)
    assert result.rc == 1
    assert result.stderr == f"klv: unable to lock file {OUT}/.lock: {reason}\n"
    assert untouched(out)
    assert unchanged(folder, before)


def test_a_lock_file_others_could_open_is_made_root_only(klv):
    out = output_tree(klv)
    (out / ".lock").write_text("")
    (out / ".lock").chmod(0o666)
    result = klv.run(["-s", "-A"])
    assert result.rc == 0, result.stderr
    assert stat.S_IMODE((out / ".lock").stat().st_mode) == 0o600


def modes_below(folder):
    """The permission bits of every file and folder below folder, by path relative to it."""
    files, folders = {}, {}
    for top, names, others in os.walk(folder):
        for name in names:
            path = os.path.join(top, name)
            folders[os.path.relpath(path, folder)] = stat.S_IMODE(os.lstat(path).st_mode)
        for name in others:
            path = os.path.join(top, name)
            files[os.path.relpath(path, folder)] = stat.S_IMODE(os.lstat(path).st_mode)
    return files, folders


@pytest.mark.parametrize("umask", [0o022, 0o002, 0o277], ids=lambda u: f"umask-{u:03o}")
def test_every_file_a_run_writes_is_root_only_whatever_the_umask(klv, umask):
    # What a run writes holds what only root may read (a 0640 syslog, a product's 0600
    # files): the logs, the side files, the command outputs, the settings file and the
    # archive are 0600; the folders klv makes keep 0775 less the umask.
    setup = service_product(klv, [("echo written", "./plw-w.txt", "w"),
                                  ("echo appended", "./plw-a.txt", "a")])
    result = klv.run(["-s"], setup=f"{setup}\numask {umask:03o}",
                     stubs={"dpkg-query": DPKG_QUERY}, timeout=170)
    assert result.rc == 0, result.stderr
    [archive] = result.archives()
    with tarfile.open(archive) as tar:
        assert "/var/opt/Corvane/klv/logs/klv.log" in tar.getnames()
    files, folders = modes_below(result.out)
    made = {".settings", ".lock", "plw-w.txt", "plw-a.txt", archive.name,
            *(f"logs/{name}" for name in LOGS_NAMES)}
    assert made <= set(files), sorted(files)
    assert {name: mode for name, mode in files.items() if mode != 0o600} == {}
    assert folders == {"logs": 0o775 & ~umask}
    assert stat.S_IMODE(result.out.stat().st_mode) == 0o775 & ~umask


def test_files_an_earlier_run_left_are_root_only_once_written_and_other_archives_kept(klv):
    setup = service_product(klv, [("echo appended", "./plw-a.txt", "a")])
    out = output_tree(klv)
    # Made by an earlier version under umask 022.
    earlier_output = out / "plw-a.txt"
    earlier_output.write_text("earlier\n")
    earlier_archive = out / "klv_host_20200101T0000Z.tar.gz"
    earlier_archive.write_bytes(b"an earlier archive")
    for path in (earlier_output, earlier_archive, out / ".settings"):
        path.chmod(0o644)
    result = klv.run(["-s"], setup=setup, stubs={"dpkg-query": DPKG_QUERY}, timeout=170)
    assert result.rc == 0, result.stderr
    assert earlier_output.read_text() == "earlier\nappended\n"
    files, _ = modes_below(out)
    assert {name: mode for name, mode in files.items() if mode != 0o600} == {
        earlier_archive.name: 0o644}
    assert earlier_archive.read_bytes() == b"an earlier archive"
