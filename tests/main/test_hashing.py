#!/usr/bin/python3
"""The hashing mode of the real binary: digest lines, folders, patterns and failures."""
import os
import subprocess

import pytest

from conftest import KLV_BINARY

TOOLS = {"sha256": "sha256sum", "sha1": "sha1sum", "md5": "md5sum"}


def reference(algorithm, path, shown=None):
    """The line the coreutils tool prints for path, with shown in place of the path."""
    digest = subprocess.run([TOOLS[algorithm], "--", str(path)], check=True, capture_output=True,
                            text=True).stdout.split()[0]
    return f"{digest}  {shown if shown is not None else path}\n"


@pytest.fixture
def files(tmp_path):
    """A folder of files (one over two read blocks, one empty, odd names) and a subfolder."""
    folder = tmp_path / "data"
    folder.mkdir()
    (folder / "a.log").write_bytes(b"abc")
    (folder / "b.txt").write_bytes(bytes(range(256)) * 600)
    (folder / "empty.log").write_bytes(b"")
    (folder / "100%s done.log").write_bytes(b"percent")
    (folder / "sub").mkdir()
    (folder / "sub" / "inner.log").write_bytes(b"not listed")
    return folder


def crypto_entries(result):
    return [entry for entry in result.error_entries() if entry[0] == "crypto"]


@pytest.mark.parametrize("algorithm", ["sha256", "sha1", "md5"])
def test_one_file_gives_the_coreutils_line(klv, files, algorithm):
    for name in ("a.log", "b.txt", "empty.log", "100%s done.log"):
        result = klv.run(["--hash", algorithm, files / name])
        assert (result.rc, result.stderr) == (0, "")
        assert result.stdout == reference(algorithm, files / name)


@pytest.mark.parametrize("algorithm", ["sha256", "sha1", "md5"])
def test_folder_with_trailing_slash_hashes_each_file_in_listing_order(klv, files, algorithm):
    result = klv.run(["--hash", algorithm, f"{files}/"])
    assert result.rc == 0
    expected = "".join(reference(algorithm, files / name, f"{files}/{name}")
                       for name in os.listdir(files) if (files / name).is_file())
    assert result.stdout == expected
    # The subfolder prints nothing and leaves one entry.
    entries = crypto_entries(result)
    assert [e[2] for e in entries] == ["ERROR"]
    assert entries[0][3] == f"fread on file {files}/sub failed: Is a directory"


def test_patterns_match_the_last_component(klv, files):
    cases = {
        f"{files}/*.log": ["a.log", "empty.log", "100%s done.log"],
        f"{files}/a*": ["a.log"],
        f"{files}/*s d*": ["100%s done.log"],
        f"{files}/b*txt": ["b.txt"],
        f"{files}/*.none": [],
    }
    for pattern, names in cases.items():
        result = klv.run(["--hash", "md5", pattern])
        assert (result.rc, result.stderr) == (0, "")
        expected = "".join(reference("md5", files / name, f"{files}/{name}")
                           for name in os.listdir(files) if name in names)
        assert result.stdout == expected, pattern
        assert crypto_entries(result) == []


def test_relative_paths_stay_as_typed(klv, files):
    # Started through PATH the program keeps the caller's working folder.
    os.symlink(KLV_BINARY, klv.stub_dir / "klv")
    result = klv.run(["--hash", "sha1", "data/a.log"], program="klv", cwd=files.parent)
    assert (result.rc, result.stdout) == (0, reference("sha1", files / "a.log", "data/a.log"))
    result = klv.run(["--hash", "sha1", "*.log"], program="klv", cwd=files)
    expected = "".join(reference("sha1", files / name, f"./{name}")
                       for name in os.listdir(files) if name.endswith(".log"))
    assert (result.rc, result.stdout) == (0, expected)


def test_folder_without_slash_is_one_file_that_fails_the_run(klv, files):
    result = klv.run(["--hash", "sha256", files])
    assert (result.rc, result.stdout, result.stderr) == (1, "", f"klv: {files}: Is a directory\n")
    assert [e[3] for e in crypto_entries(result)] == [f"fread on file {files} failed: Is a directory"]


@pytest.mark.parametrize("path", ["missing", "", "data/missing.log"])
def test_missing_path_without_star_ends_with_status_1(klv, files, path):
    target = path if path in ("", "missing") else files.parent / path
    result = klv.run(["--hash", "sha256", target])
    assert (result.rc, result.stdout, result.stderr) == (1, "", "klv: file does not exist\n")
    # The end-of-run steps do not take place.
    assert "logging disabled" not in result.error_log


@pytest.mark.parametrize("pattern,reason", [
    ("{root}/nowhere/*", "No such file or directory"),
    ("{root}/nowhere/", "No such file or directory"),
    ("/klv-no-such*", "No such file or directory"),   # the folder part is empty
    ("{root}/file.txt/*", "Not a directory"),
])
def test_folder_part_that_cannot_be_listed_logs_and_fails_the_run(klv, tmp_path, pattern,
                                                                   reason):
    (tmp_path / "file.txt").write_text("a file, not a folder")
    typed = pattern.format(root=tmp_path)
    result = klv.run(["--hash", "md5", typed])
    assert (result.rc, result.stdout, result.stderr) == (1, "", f"klv: {typed}: {reason}\n")
    assert [e[2] for e in result.error_entries() if e[0] == "linux"] == ["ERROR"]
    assert "logging disabled" in result.error_log


def test_star_only_in_a_folder_component_matches_nothing(klv, files):
    result = klv.run(["--hash", "md5", f"{files.parent}/*/a.log"])
    assert (result.rc, result.stdout, result.stderr) == (0, "", "")


def test_silent_does_not_quiet_the_digests_and_the_strongest_selector_wins(klv, files):
    result = klv.run(["-s", "--hash", "md5", files / "a.log", "--hash", "sha1", files / "b.txt"])
    assert (result.rc, result.stdout) == (0, reference("sha1", files / "b.txt"))
    result = klv.run(["--hash", "sha256", files / "a.log", "--hash", "md5", files / "b.txt"])
    assert result.stdout == reference("sha256", files / "b.txt")
