#!/usr/bin/python3
"""Where klv takes its own files from. Started by a bare name (found on PATH) it stays in the
caller's folder, which may belong to anyone: its message catalogue, etc/ settings and var/
fallback manifests come from the folder of its executable, never from the caller's. A
LANGUAGE value holding a slash chooses no catalogue at all."""
import os
import pathlib
import subprocess
import tarfile

import pytest

from conftest import KLV_BINARY, NOBODY

MARKER = "MARKER-65534"

UPLOAD_INSTRUCTIONS = (
    "\n"
    "     upload the generated archive:\n"
    "\n"
    "     %s\n"
    "\n"
    "     to the Corvane Support FTP servers using the klv --upload-ftp\n"
    "     argument or alternatively, refer to the article at\n"
    "     %s \n"
    "     for details on how to upload the generated archive to the Corvane \n"
    "     Support FTP servers in your region\n")

# Translations another user could leave in a folder of theirs. They are printf formats:
# "%n" writes through whatever the arguments hold, so a run that took them would crash or
# worse. No c-format flag, so that msgfmt lets them through.
HOSTILE_TRANSLATIONS = {
    "file or folder": f"{MARKER} %n",
    "file does not exist": f"{MARKER} %n",
    "diagnostics generation completed": f"{MARKER} %n",
    UPLOAD_INSTRUCTIONS: f"\n{MARKER} " + "%n" * 12 + "\n",
}

# A service product whose folder under /var/opt has no manifest, so the fallback manifest of
# the program's var/plw is used.
PLW_PROGRAM = "/opt/Corvane/pellworth/bin/pellworthd"
PLW_SETUP = "\n".join(["mount -t tmpfs -o mode=755 tmpfs /opt", "umask 022",
                       f"mkdir -p {os.path.dirname(PLW_PROGRAM)}", f"touch {PLW_PROGRAM}"])
DPKG_QUERY = r"""#!/bin/sh
case "$2" in
  pellworth) printf 'pellworth\t7.0.3\n' ;;
  *) echo "dpkg-query: no packages found matching $2" >&2; exit 1 ;;
esac
"""


def po_string(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"').replace("\n", "\\n") + '"'


def manifest(command, output):
    return ('{"Linux": {"archive": {"files": [], "commands": [{"command": %s, "file": %s, '
            '"mode": "w"}]}}}' % (po_string(command), po_string(output)))


def chown_tree(top, uid):
    for folder, names, files in os.walk(top):
        os.chown(folder, uid, uid)
        for name in names + files:
            os.lchown(os.path.join(folder, name), uid, uid)


@pytest.fixture
def caller(klv):
    """A folder of user nobody with look-alikes of klv's own files, the caller's working
    folder; klv reachable by its bare name through a link first on PATH."""
    folder = klv.tmp / "caller"
    messages = folder / "locale" / "de" / "LC_MESSAGES"
    messages.mkdir(parents=True)
    po = ['msgid ""', 'msgstr "Content-Type: text/plain; charset=UTF-8\\n"', ""]
    for msgid, msgstr in HOSTILE_TRANSLATIONS.items():
        po += [f"msgid {po_string(msgid)}", f"msgstr {po_string(msgstr)}", ""]
    (folder / "klv.po").write_text("\n".join(po))
    subprocess.run(["msgfmt", "-o", str(messages / "klv.mo"), str(folder / "klv.po")],
                   check=True)
    (folder / "etc").mkdir()
    (folder / "etc" / "klv_site.json").write_text(
        '{"support_article_url": "https://example.test/%s"}' % MARKER)
    (folder / "var" / "plw").mkdir(parents=True)
    (folder / "var" / "plw" / "klv_manifest.json").write_text(
        manifest(f"echo {MARKER}", "./logs/klv_plw-caller.log"))
    (folder / "data.log").write_bytes(b"the caller's data\n")
    chown_tree(folder, NOBODY)
    os.symlink(KLV_BINARY, klv.stub_dir / "klv")
    return folder


def climbing(folder):
    """A LANGUAGE entry that leads from any catalogue folder to folder's German one."""
    return "../" * 40 + str(folder).lstrip("/") + "/locale/de"


def assert_no_marker(result):
    assert result.rc >= 0, f"killed by signal {-result.rc}"
    assert MARKER not in result.stdout and MARKER not in result.stderr
    if (result.logs / "klv_errors.log").exists():
        assert MARKER not in result.error_log


def test_by_bare_name_its_own_catalogue_settings_and_manifests_are_used(klv, caller):
    site = klv.fixture("klv_site.json", '{"support_article_url": "https://example.test/own"}')
    own_manifest = klv.fixture("klv_manifest.json",
                               manifest("echo own manifest", "./logs/klv_plw-own.log"))
    binds = {KLV_BINARY.parent / "etc" / "klv_site.json": site,
             KLV_BINARY.parent / "var" / "plw" / "klv_manifest.json": own_manifest}
    result = klv.run(["--debug-archive", "-i", "data.log"], program="klv", cwd=caller,
                     env={"LANGUAGE": "de"}, binds=binds, setup=PLW_SETUP,
                     stubs={"dpkg-query": DPKG_QUERY}, timeout=170)
    assert_no_marker(result)
    assert result.rc == 0, result.stderr
    # The German texts of the program's own catalogue, its site file's address.
    assert "klv: Diagnoseerstellung abgeschlossen\n" in result.stdout
    assert "     laden Sie das erstellte Archiv:\n" in result.stdout
    assert "     https://example.test/own \n" in result.stdout
    # The fallback manifest of its own var/plw ran; the caller's was not even looked at.
    assert (result.logs / "klv_plw-own.log").read_text() == "own manifest\n"
    assert not (result.logs / "klv_plw-caller.log").exists()
    assert not [e for e in result.error_entries() if "ignored" in e[3]]
    # The working folder stays the caller's: a relative -i is taken from there.
    assert f"current working directory: {caller}" in [e[3] for e in result.error_entries()]
    [archive] = result.archives()
    with tarfile.open(archive) as tar:
        assert "data.log" in tar.getnames()


def test_by_bare_name_a_relative_hash_path_is_the_callers(klv, caller):
    digest = subprocess.run(["sha256sum", str(caller / "data.log")], check=True,
                            capture_output=True, text=True).stdout.split()[0]
    cases = [("data.log", 0, f"{digest}  data.log\n", ""),
             ("missing.log", 1, "", "klv: Datei existiert nicht\n")]
    for name, rc, stdout, stderr in cases:
        result = klv.run(["--hash", "sha256", name], program="klv", cwd=caller,
                         env={"LANGUAGE": "de"})
        assert_no_marker(result)
        assert (result.rc, result.stdout, result.stderr) == (rc, stdout, stderr), name


@pytest.mark.parametrize("program", ["klv", None], ids=["bare name", "path"])
@pytest.mark.parametrize("language", [
    pytest.param(lambda folder: climbing(folder), id="climbing"),
    pytest.param(lambda folder: "de:" + climbing(folder), id="after de"),
    pytest.param(lambda folder: f"{folder}/locale/de:de", id="absolute before de"),
])
def test_a_language_with_a_slash_chooses_no_catalogue(klv, caller, program, language):
    result = klv.run(["--help"], program=program, cwd=caller,
                     env={"LANGUAGE": language(caller)})
    assert_no_marker(result)
    assert result.rc == 0, result.stderr
    assert "Usage: klv [-i <file or folder>] [-A|--no-archive]" in result.stdout
    assert "<support region> <case number> <archive file>" in result.stdout
    result = klv.run(["--hash", "sha256", "missing.log"], program=program, cwd=caller,
                     env={"LANGUAGE": language(caller)})
    assert_no_marker(result)
    assert (result.rc, result.stderr) == (1, "klv: file does not exist\n")
