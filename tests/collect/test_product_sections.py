#!/usr/bin/python3
"""The three product sections of a real klv run: report blocks, the products object of the
settings file, the manifests' files and command outputs in the archive, and manifests that
someone else could have written."""
import json
import os
import re
import shlex
import shutil
import subprocess
import tarfile
from datetime import datetime, timezone

import pytest

RULE = "-" * 80
TITLES = {"qbx": "CORVANE SENTREL QBX", "plw": "CORVANE PELLWORTH", "ovm": "CORVANE OVERMOOR"}
OVM_FOLDER = "/opt/Corvane/overmoor-agent"
OVM_PROGRAM = OVM_FOLDER + "/bin/overmoor-agent"
PLW_FOLDER = "/var/opt/Corvane/pellworth"
PLW_PROGRAM = "/opt/Corvane/pellworth/bin/pellworthd"

# Knows the two product packages; any other name gets dpkg-query's complaint.
DPKG_QUERY = r"""#!/bin/sh
case "$2" in
  overmoor-agent) printf 'overmoor-agent\t1.4.2-1\n' ;;
  pellworth) printf 'pellworth\t7.0.3\n' ;;
  *) echo "dpkg-query: no packages found matching $2" >&2; exit 1 ;;
esac
"""
MODINFO = "#!/bin/sh\necho \"modinfo: ERROR: Module $1 not found.\"\nexit 1\n"
LSMOD = "#!/bin/sh\nprintf 'Module                  Size  Used by\\n'\n"


def block(report, key):
    """One product's block: from its rule and title to the next rule."""
    start = report.index(RULE + "\n" + TITLES[key] + "\n\n")
    end = report.find(RULE, start + len(RULE))
    return report[start:end if end >= 0 else len(report)]


def products(result):
    return json.loads((result.out / ".settings").read_text())["products"]


def archived(result):
    [archive] = result.archives()
    with tarfile.open(archive) as tar:
        return {m.name: m for m in tar.getmembers()}, archive


def read_member(archive, name):
    with tarfile.open(archive) as tar:
        return tar.extractfile(name).read().decode()


def manifest(files, commands):
    return json.dumps({"Linux": {"archive": {
        "files": files,
        "commands": [{"command": c, "file": f, "mode": "w"} for c, f in commands]}}})


def tmpfs_opt(lines):
    """Setup lines: a private /opt holding the given shell lines' product tree."""
    return "\n".join(["mount -t tmpfs -o mode=755 tmpfs /opt", "umask 022"] + lines)


def test_nothing_installed_gives_five_lines_and_null_packages(klv):
    result = klv.run(["-s"], setup="mount -t tmpfs -o mode=755 tmpfs /opt")
    assert result.rc == 0, result.stderr
    for key in TITLES:
        assert block(result.report, key) == \
            f"{RULE}\n{TITLES[key]}\n\nInstalled:            no\n\n"
        assert products(result)[key] == {"installed": False, "package": None}
    assert list(products(result)) == ["qbx", "plw", "ovm"]
    messages = [(e[0], e[3]) for e in result.error_entries()]
    for key, module in (("qbx", "qbx"), ("plw", "plw"), ("ovm", "ovm")):
        assert (module, TITLES[key] + " section commenced") in messages
        assert (module, TITLES[key] + " section completed") in messages
    assert not any("manifest" in m for _, m in messages)
    members, _ = archived(result)
    assert not any("overmoor" in n or "pellworth" in n or "qbx" in n for n in members)


@pytest.fixture
def klv(klv):
    # The daemon probe reads ps: runs beside this one (a setup script naming a daemon, a
    # fake daemon of another test) must not show up in it.
    klv.own_processes = True
    return klv


@pytest.fixture
def daemon(klv):
    """A fake daemon: a copy of sleep at the agent's program path, started by a script whose
    own command line does not name it. Yields the file its process ID (in the run's process
    namespace) and size land in."""
    facts = klv.tmp / "daemon-facts"
    script = klv.fixture("start.sh", "\n".join([
        "mkdir -p " + OVM_FOLDER + "/bin " + OVM_FOLDER + "/logs",
        "cp /bin/sleep " + OVM_PROGRAM,
        # Started detached, so that the run's own shell is not its parent.
        "setsid " + OVM_PROGRAM + " 300 </dev/null >/dev/null 2>&1 &",
        "echo $! > " + shlex.quote(str(facts)),
        "stat -c '%s %Y' " + OVM_PROGRAM + " >> " + shlex.quote(str(facts)),
    ]) + "\n")
    # The daemon runs in the run's own process namespace and ends with it.
    yield script, facts


def test_management_agent_installed_with_its_daemon_package_and_manifest(klv, daemon):
    script, facts = daemon
    agent_manifest = manifest(
        ["%INSTALL%/logs/*.log"],
        [("echo agent command output from %INSTALL%", "./logs/klv_ovm-test.log")])
    setup = tmpfs_opt([
        "sh " + shlex.quote(str(script)),
        f"printf 'agent started\\n' > {OVM_FOLDER}/logs/agent.log",
        f"printf 'not gathered\\n' > {OVM_FOLDER}/logs/agent.txt",
        f"cat > {OVM_FOLDER}/klv_manifest.json <<'EOF'\n{agent_manifest}\nEOF",
        f"chmod 644 {OVM_FOLDER}/klv_manifest.json",
    ])
    result = klv.run(["-s"], setup=setup, stubs={"dpkg-query": DPKG_QUERY})
    assert result.rc == 0, result.stderr
    pid, size, mtime = facts.read_text().split()
    date = datetime.fromtimestamp(int(mtime), timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ")
    assert block(result.report, "ovm") == (
        f"{RULE}\nCORVANE OVERMOOR\n\n"
        "Installed:            yes\n\n"
        "\n"
        "Package:              overmoor-agent\t1.4.2-1\n"
        f"Daemon:               overmoor-agent running, process ID {pid}\n\n"
        "Daemon module: overmoor-agent\n"
        f"  filename:           {OVM_PROGRAM}\n"
        f"  date:               {date}\n"
        f"  size:               {size} bytes\n\n")
    assert products(result)["ovm"] == {"installed": True,
                                       "package": "overmoor-agent\t1.4.2-1\n"}
    # The package text keeps its tab and line break as JSON escapes.
    assert '"overmoor-agent\\t1.4.2-1\\n"' in (result.out / ".settings").read_text()
    members, archive = archived(result)
    assert f"{OVM_FOLDER}/logs/agent.log" in members
    assert f"{OVM_FOLDER}/logs/agent.txt" not in members
    output = "/var/opt/Corvane/klv/logs/klv_ovm-test.log"
    assert read_member(archive, output) == f"agent command output from {OVM_FOLDER}\n"
    # The other two are still not installed.
    assert products(result)["qbx"] == {"installed": False, "package": None}
    assert products(result)["plw"] == {"installed": False, "package": None}


def test_service_product_under_the_private_var_opt(klv):
    folder = klv.var_opt / "Corvane" / "pellworth"
    (folder / "logs").mkdir(parents=True)
    (folder / "logs" / "pellworth.log").write_text("service log\n")
    (folder / "klv_manifest.json").write_text(manifest(
        ["%INSTALL%/logs"], [("printf 'service output'", "./logs/klv_plw-test.log")]))
    os.chmod(folder / "klv_manifest.json", 0o644)
    setup = tmpfs_opt([f"mkdir -p {os.path.dirname(PLW_PROGRAM)}", f"touch {PLW_PROGRAM}"])
    result = klv.run(["-s"], setup=setup, stubs={"dpkg-query": DPKG_QUERY})
    assert result.rc == 0, result.stderr
    text = block(result.report, "plw")
    assert text.startswith(f"{RULE}\nCORVANE PELLWORTH\n\nInstalled:            yes\n\n\n"
                           "Package:              pellworth\t7.0.3\n"
                           "Daemon:               pellworthd not running\n\n"
                           "Daemon module: pellworthd\n"
                           f"  filename:           {PLW_PROGRAM}\n"), text
    assert text.endswith("  size:               0 bytes\n\n"), text
    assert products(result)["plw"] == {"installed": True, "package": "pellworth\t7.0.3\n"}
    members, archive = archived(result)
    assert f"{PLW_FOLDER}/logs" in members
    assert f"{PLW_FOLDER}/logs/pellworth.log" in members
    assert read_member(archive, "/var/opt/Corvane/klv/logs/klv_plw-test.log") == "service output"


def test_backup_product_as_a_folder_with_an_unknown_package_and_module(klv):
    backup_manifest = manifest([], [("echo %INSTALL%", "./logs/klv_qbx-test.log")])
    setup = tmpfs_opt(["mkdir -p /opt/Corvane/qbx/bin/qbx_service",
                       f"cat > /opt/Corvane/qbx/klv_manifest.json <<'EOF'\n{backup_manifest}\nEOF"])
    result = klv.run(["-s", "-A"], setup=setup,
                     stubs={"dpkg-query": DPKG_QUERY, "modinfo": MODINFO, "lsmod": LSMOD,
                            "apt-cache": "#!/bin/sh\nexit 0\n"})
    assert result.rc == 0, result.stderr
    text = block(result.report, "qbx")
    # No product configuration file: every REST block ends with its failure line.
    failure = "failed to retrieve data - refer to the klv_errors.log for details\n\n"
    assert text.startswith(f"{RULE}\nCORVANE SENTREL QBX\n\nInstalled:            yes\n\n\n"
                           "Package:              \n"
                           "License:            \n"
                           "  " + failure +
                           "Daemon:               qbx_service not running\n\n"
                           "Daemon module: qbx_service\n"
                           "  filename:           /opt/Corvane/qbx/bin/qbx_service\n"), text
    # lsmod's heading holds no "crvvsm": the module is not loaded.
    assert text.endswith("Kernel module: crvvsm\n"
                         "  filename:           Module crvvsm not found.\n\n"
                         "  status:             not loaded\n\n"
                         "Configuration:      \n"
                         "  Notification settings:\n    " + failure +
                         "  Jobs:\n    " + failure +
                         "  Destinations:\n"
                         "    Type                  Description" + " " * 31 + "Destination" +
                         " " * 31 + "User Name\n    " + failure), text
    assert (result.logs / "klv_qbx-deplist.log").read_text() == "QBX Dependency List\n\n"
    assert products(result)["qbx"] == {"installed": True, "package": ""}
    # The manifest of the product's own folder is used, not the one beside the executable.
    assert (result.logs / "klv_qbx-test.log").read_text() == "/opt/Corvane/qbx\n"
    assert not (result.logs / "klv_qbx-files.log").exists()


def test_product_gone_since_an_earlier_run(klv):
    first = klv.run(["-s", "-A"], setup="mount -t tmpfs -o mode=755 tmpfs /opt")
    assert first.rc == 0, first.stderr
    path = first.out / ".settings"
    document = json.loads(path.read_text())
    document["products"]["plw"] = {"note": "kept", "package": "pellworth\t7.0.2\n",
                                   "installed": True}
    path.write_text(json.dumps(document, indent=4))
    second = klv.run(["-s", "-A"], setup="mount -t tmpfs -o mode=755 tmpfs /opt")
    assert second.rc == 0, second.stderr
    entry = products(second)["plw"]
    assert entry == {"note": "kept", "package": None, "installed": False}
    assert list(entry) == ["note", "package", "installed"]
    assert block(second.report, "plw") == \
        f"{RULE}\nCORVANE PELLWORTH\n\nInstalled:            no\n\n"


def test_manifest_others_could_write_is_not_used(klv):
    folder = klv.var_opt / "Corvane" / "pellworth"
    folder.mkdir(parents=True)
    marker = klv.tmp / "marker"
    path = folder / "klv_manifest.json"
    path.write_text(manifest(["/etc/hostname"], [(f"touch {marker}", "./logs/klv_plw-evil.log")]))
    os.chmod(path, 0o664)
    setup = tmpfs_opt([f"mkdir -p {os.path.dirname(PLW_PROGRAM)}", f"touch {PLW_PROGRAM}"])
    result = klv.run(["-s"], setup=setup, stubs={"dpkg-query": DPKG_QUERY})
    assert result.rc == 0, result.stderr
    assert not marker.exists()
    warnings = [e[3] for e in result.error_entries() if e[2] == "warning" and PLW_FOLDER in e[3]]
    assert warnings == [f"{PLW_FOLDER}/klv_manifest.json ignored: it must be a regular file "
                        "that only its owner can write (it is writable by group or others)"]
    # The search went on to the manifest shipped beside the executable.
    members, _ = archived(result)
    assert "/var/opt/Corvane/klv/logs/klv_plw-files.log" in members
    assert "/var/opt/Corvane/klv/logs/klv_plw-evil.log" not in members
    assert not (result.logs / "klv_plw-evil.log").exists()


def test_german_labels_and_a_grouped_size_under_a_german_locale(klv):
    if shutil.which("localedef") is None:
        pytest.skip("localedef is needed to build a German locale")
    locales = klv.tmp / "locales"
    locales.mkdir()
    built = subprocess.run(["localedef", "-i", "de_DE", "-f", "UTF-8",
                            str(locales / "de_DE.UTF-8")], capture_output=True)
    if built.returncode != 0:
        pytest.skip("the German locale sources are absent: " + built.stderr.decode())
    # A sparse file of 20,000,001 bytes: the size is shown exactly, never rounded.
    setup = tmpfs_opt(["mkdir -p /opt/Corvane/qbx/bin",
                       "truncate -s 20000001 /opt/Corvane/qbx/bin/qbx_service"])
    result = klv.run(["-s", "-A"], setup=setup,
                     env={"LOCPATH": str(locales), "LANG": "de_DE.UTF-8", "LANGUAGE": "de"},
                     stubs={"dpkg-query": DPKG_QUERY, "modinfo": MODINFO, "lsmod": LSMOD})
    assert result.rc == 0, result.stderr
    text = block(result.report, "qbx")
    assert "Installiert:          ja\n\n" in text
    assert "Daemon:               qbx_service läuft nicht\n\n" in text
    assert "Daemon-Modul: qbx_service\n" in text
    assert re.search(r"^  Größe: +20,000,001 Bytes\n\n", text, re.M), text
    assert "  Status:             nicht geladen\n\n" in text
    assert block(result.report, "plw") == \
        f"{RULE}\nCORVANE PELLWORTH\n\nInstalliert:          nein\n\n"
    # The error log is never translated.
    assert "CORVANE SENTREL QBX section completed" in result.error_log


def everything_written(result):
    """Every file in the output folder and every member of its archives, as text."""
    texts = {}
    for path in sorted(result.out.rglob("*")):
        if path.is_file() and not path.name.endswith(".tar.gz"):
            texts[str(path)] = path.read_bytes().decode("latin-1")
    for archive in result.archives():
        with tarfile.open(archive) as tar:
            for member in tar.getmembers():
                texts[f"{archive.name}:{member.name}"] = \
                    tar.extractfile(member).read().decode("latin-1") if member.isfile() else ""
    return texts


LINK_REFUSED = ("refusing a symbolic link that neither root nor the running user owns: "
                f"{OVM_FOLDER}")
FOLDER_REFUSED = ("refusing a folder that neither root nor the running user owns: "
                  "/opt/Corvane (owner 65534)")


@pytest.mark.parametrize("planter,folder_owner,refusal", [
    ("nobody", 0, LINK_REFUSED),
    # The user who owns /opt/Corvane could swap the folder for a link at any time: the
    # folder above the product folder is refused before any link is looked at.
    ("nobody", 65534, FOLDER_REFUSED),
    ("root", 0, None),
], ids=["their-link", "their-folder-above", "root-link"])
def test_product_folder_replaced_by_a_link_to_a_stand_in_for_the_root(klv, planter,
                                                                     folder_owner, refusal):
    """A link of another user stands at the agent's folder and leads to a stand-in for "/".
    Only root's own link is followed."""
    marker = "SHADOW-MARKER-3f9c"
    ran = klv.tmp / "stand-in-manifest-ran"
    stand_in = klv.tmp / "stand-in"
    (stand_in / "etc").mkdir(parents=True)
    (stand_in / "etc" / "shadow").write_text(f"root:{marker}:19000::::::\n")
    (stand_in / "bin").mkdir()
    (stand_in / "bin" / "overmoor-agent").write_text("")
    (stand_in / "host.log").write_text(marker + "\n")
    (stand_in / "klv_manifest.json").write_text(manifest(
        ["%INSTALL%/etc"], [(f"touch {ran}", "./logs/klv_ovm-stand-in.log")]))
    # The stand-in lies in root's own folders, so that root's link to it passes the rule.
    setup = tmpfs_opt([
        "mkdir /opt/Corvane /opt/stand-in",
        f"mount --bind {shlex.quote(str(stand_in))} /opt/stand-in",
        f"ln -s /opt/stand-in {OVM_FOLDER}",
        f"chown -h {65534 if planter == 'nobody' else 0} {OVM_FOLDER}",
        f"chown {folder_owner}:{folder_owner} /opt/Corvane",
    ])
    journal = "#!/bin/sh\necho journal of $2\n"
    result = klv.run(["-s"], setup=setup, stubs={"dpkg-query": DPKG_QUERY, "journalctl": journal})
    assert result.rc == 0, result.stderr
    assert products(result)["ovm"]["installed"] is True
    written = everything_written(result)
    refusals = [(e[0], e[2], e[3]) for e in result.error_entries() if OVM_FOLDER in e[3]]
    if refusal is None:
        assert ran.exists()
        assert any(marker in text for text in written.values())
        assert refusals == []
        return
    # Neither the stand-in's manifest nor any entry of the fallback that names the folder.
    assert [where for where, text in written.items() if marker in text] == []
    assert not any(OVM_FOLDER in where for where in written)
    assert not ran.exists()
    assert [(e[0], e[2], e[3]) for e in result.error_entries() if "refusing" in e[3]] == \
        [("main", "warning", refusal)]
    members, archive = archived(result)
    assert "/var/opt/Corvane/klv/logs/klv_ovm-files.log" not in members
    # The fallback's entry that does not use the folder still works.
    assert read_member(archive, "/var/opt/Corvane/klv/logs/klv_ovm-journal.log") == \
        "journal of overmoor-agent\n"


@pytest.mark.parametrize("corvane_owner,product_owner,refused", [
    # The owner of /opt/Corvane could rename the product folder and put a link to a stand-in
    # for "/" in its place while the run goes on: nothing is taken from the folder.
    (65534, 0, True),
    # A product folder of the product's service user below root's folders is used as ever.
    (0, 65534, False),
])
def test_product_folder_below_a_folder_of_another_user_is_not_used(klv, corvane_owner,
                                                                   product_owner, refused):
    marker = "ROOT-ONLY-CONFIGURATION-77a1"
    setup = tmpfs_opt([
        f"mkdir -p {OVM_FOLDER}/bin {OVM_FOLDER}/etc",
        f"touch {OVM_PROGRAM}",
        f"echo {marker} > {OVM_FOLDER}/etc/agent.conf",
        f"chmod 600 {OVM_FOLDER}/etc/agent.conf",
        f"chown {product_owner}:{product_owner} {OVM_FOLDER}",
        f"chown {corvane_owner}:{corvane_owner} /opt/Corvane",
    ])
    journal = "#!/bin/sh\necho journal of $2\n"
    result = klv.run(["-s"], setup=setup, stubs={"dpkg-query": DPKG_QUERY, "journalctl": journal})
    assert result.rc == 0, result.stderr
    written = everything_written(result)
    members, archive = archived(result)
    refusals = [(e[0], e[2], e[3]) for e in result.error_entries() if "refusing" in e[3]]
    if not refused:
        assert refusals == []
        assert OVM_FOLDER + "/etc/agent.conf" in members
        return
    assert refusals == [("main", "warning", FOLDER_REFUSED)]
    assert [where for where, text in written.items() if marker in text] == []
    assert not any(name.startswith(OVM_FOLDER) for name in members)
    assert read_member(archive, "/var/opt/Corvane/klv/logs/klv_ovm-journal.log") == \
        "journal of overmoor-agent\n"
