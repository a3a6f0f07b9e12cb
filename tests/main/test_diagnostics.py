#!/usr/bin/python3
"""Diagnostics generation: console lines, progress bar, report log and settings file."""
import json
import re

import pytest

from conftest import SHORT_PACKAGE_LIST

BARS = (2, 10, 15, 20, 30, 40, 50, 60, 67, 74, 81, 88, 100)


def bar(percent):
    filled = int(percent * 0.7)
    cells = "".join("*" if i < filled else "/-\\|"[percent % 4] if i == filled else " "
                    for i in range(70))
    return f"\r{percent:3d}% [{cells}]"


def instructions(archive):
    return ("\n"
            "     upload the generated archive:\n"
            "\n"
            f"     {archive}\n"
            "\n"
            "     to the Corvane Support FTP servers using the klv --upload-ftp\n"
            "     argument or alternatively, refer to the article at\n"
            "     https://support.corvane.com/s/article/klv-upload-diagnostics \n"
            "     for details on how to upload the generated archive to the Corvane \n"
            "     Support FTP servers in your region\n")


def test_bar_cells_follow_the_table():
    assert bar(2) == "\r  2% [*\\" + " " * 68 + "]"
    assert bar(100) == "\r100% [" + "*" * 70 + "]"
    assert bar(67) == "\r 67% [" + "*" * 46 + "|" + " " * 23 + "]"


def test_console_of_a_full_run(klv):
    result = klv.run([])
    assert result.rc == 0, result.stderr
    archives = result.archives()
    assert len(archives) == 1
    expected = ("klv: diagnostics generation commenced\n" + "".join(bar(p) for p in BARS) +
                "\nklv: diagnostics generation completed\n" +
                instructions(f"/var/opt/Corvane/klv/{archives[0].name}"))
    assert result.stdout == expected


def test_no_archive_ends_the_bar_but_gives_no_instructions(klv):
    result = klv.run(["-A"])
    assert result.rc == 0, result.stderr
    assert result.stdout == ("klv: diagnostics generation commenced\n" +
                             "".join(bar(p) for p in BARS) +
                             "\nklv: diagnostics generation completed\n")
    assert result.archives() == []
    assert "--no-archive option specified: no archive file will be generated" in result.error_log


@pytest.mark.parametrize("silent", [["-s"], ["--silent"], ["-sA"]])
def test_silent_run_writes_nothing_on_standard_output(klv, silent):
    result = klv.run(silent)
    assert result.rc == 0, result.stderr
    assert result.stdout == ""
    assert result.report.startswith("=" * 80 + "\n")
    assert (result.out / ".settings").exists()
    assert len(result.archives()) == (0 if "A" in silent[0] else 1)


def test_report_log_header_and_footer(klv):
    result = klv.run(["-s", "-A"])
    lines = result.report.splitlines()
    assert lines[:3] == ["=" * 80, "Kelvara (klv) 2.3.3 2024-07-04T11:32:20Z", "=" * 80]
    assert lines[-3] == "-" * 80 and lines[-1] == "-" * 80
    assert re.fullmatch(r"log generated on \w+, [ \d]\d \w+ \d{4} \d\d:\d\d:\d\d [AP]M", lines[-2])


def test_support_article_address_is_read_from_the_site_file(klv, tmp_path):
    site = klv.fixture("klv_site.json", '{"support_article_url": "https://example.test/a"}')
    from conftest import KLV_BINARY
    result = klv.run([], binds={KLV_BINARY.parent / "etc" / "klv_site.json": site})
    assert "     https://example.test/a \n" in result.stdout


def settings(result):
    return json.loads((result.out / ".settings").read_text())


def test_settings_file_is_created_pretty_and_kept_across_runs(klv):
    first = klv.run(["-s", "-A"])
    assert first.rc == 0, first.stderr
    text = (first.out / ".settings").read_text()
    document = json.loads(text)
    assert list(document)[:4] == ["version", "last_archive_file", "system", "products"]
    assert document["version"] == 1 and document["last_archive_file"] is None
    assert '\n    "version": 1,\n' in text      # pretty: four blanks per level

    document["earlier"] = {"kept": True}
    document["products"]["earlier_product"] = {"installed": False}
    del document["version"]
    (first.out / ".settings").write_text(json.dumps(document))
    second = klv.run(["-s"])
    assert second.rc == 0, second.stderr
    kept = settings(second)
    assert kept["earlier"] == {"kept": True}
    # An existing object keeps its members; the sections overwrite theirs.
    assert kept["products"]["earlier_product"] == {"installed": False}
    assert "version" not in kept                 # a loaded file is not completed
    assert kept["last_archive_file"] == f"/var/opt/Corvane/klv/{second.archives()[0].name}"
    assert not (second.out / ".settings.new").exists()


@pytest.mark.parametrize("system,products", [("5", "[1]"), ("null", '"text"'),
                                              ('{"kept": 1}', "true")])
def test_system_and_products_that_are_not_objects_become_objects(klv, system, products):
    # A hand-edited file: the sections' keys would otherwise miss these members and land
    # among the top-level ones, "version" overwritten by the kernel's build text.
    out = klv.var_opt / "Corvane" / "klv"
    out.mkdir(parents=True)
    (out / ".settings").write_text(
        f'{{"version": 1, "last_archive_file": null, "system": {system}, '
        f'"products": {products}}}')
    result = klv.run(["-s", "-A"])
    assert result.rc == 0, result.stderr
    document = settings(result)
    assert list(document) == ["version", "last_archive_file", "system", "products"]
    assert document["version"] == 1
    assert document["system"]["platform"] and "kernel" in document["system"]
    if system.startswith("{"):
        assert document["system"]["kept"] == 1
    assert set(document["products"]) == {"qbx", "plw", "ovm"}


def test_product_entries_that_are_not_objects_become_objects(klv):
    # One level down the same: "installed" and "package" would land in "products" itself.
    out = klv.var_opt / "Corvane" / "klv"
    out.mkdir(parents=True)
    (out / ".settings").write_text(
        '{"version": 1, "products": {"qbx": 5, "plw": null, "ovm": {"kept": 1}}}')
    result = klv.run(["-s", "-A"])
    assert result.rc == 0, result.stderr
    products = settings(result)["products"]
    assert products == {"qbx": {"installed": False, "package": None},
                        "plw": {"installed": False, "package": None},
                        "ovm": {"kept": 1, "installed": False, "package": None}}
    warnings = [(e[0], e[3]) for e in result.error_entries() if e[2] == "warning"]
    for entry, module in (("products->qbx", "qbx"), ("products->plw", "plw")):
        assert (module, f"settings member {entry} is not an object and is replaced by an "
                        "empty one") in warnings
    assert not [w for w in warnings if "products->ovm" in w[1]]


def test_a_first_run_in_the_hashing_mode_leaves_a_new_settings_file_and_no_report(klv, tmp_path):
    data = tmp_path / "data.txt"
    data.write_text("data")
    result = klv.run(["--hash", "md5", data])
    assert result.rc == 0, result.stderr
    assert (result.out / ".settings").read_text() == \
        '{\n    "version": 1,\n    "last_archive_file": null\n}\n'
    assert not (result.logs / "klv.log").exists()


@pytest.mark.parametrize("damaged", ["", "{", "not json", "[1, 2", "[1, 2]", "[]"])
def test_a_refused_settings_file_is_replaced(klv, damaged):
    (klv.var_opt / "Corvane" / "klv").mkdir(parents=True)
    (klv.var_opt / "Corvane" / "klv" / ".settings").write_text(damaged)
    result = klv.run(["-s", "-A"])
    assert result.rc == 0, result.stderr
    document = settings(result)
    assert document["version"] == 1 and document["last_archive_file"] is None


def test_a_run_that_ends_with_status_1_leaves_the_settings_file_as_it_was(klv):
    out = klv.var_opt / "Corvane" / "klv"
    (out / "logs" / "klv.log").mkdir(parents=True)         # the report log cannot be opened
    (out / "logs" / "klv.log" / "inner").write_text("x")    # and survives the emptying
    (out / ".settings").write_text('{"previous": 1}')
    result = klv.run(["-s"])
    assert result.rc == 1
    assert (out / ".settings").read_text() == '{"previous": 1}'
    fatal = [e for e in result.error_entries() if e[2] == "FATAL"]
    assert fatal and fatal[0][3].startswith("unable to open file /var/opt/Corvane/klv/logs/klv.log:")


def test_a_settings_file_that_cannot_be_written_is_only_logged(klv):
    out = klv.var_opt / "Corvane" / "klv"
    (out / ".settings.new").mkdir(parents=True)             # blocks the replacement file
    (out / ".settings.new" / "x").write_text("")
    (out / ".settings").write_text('{"previous": 1}')
    result = klv.run(["-s", "-A"])
    assert result.rc == 0
    assert json.loads((out / ".settings").read_text()) == {"previous": 1}
    assert "failed to write the settings file" in result.error_log


# Survey commands that record the files they inherited: losetup runs while only the two logs
# are open, netstat while klv_netstat.log is being written, dpkg-query (the package listing)
# while klv_packages.log is.
INHERITING_COMMANDS = {
    "losetup": "exit 0\n",
    "netstat": "exit 0\n",
    "dpkg-query": SHORT_PACKAGE_LIST.split("\n", 1)[1],
}


@pytest.mark.parametrize("command", list(INHERITING_COMMANDS))
def test_survey_commands_inherit_none_of_the_runs_open_files(klv, tmp_path, command):
    # A command of the survey could otherwise write into klv's own logs or side files.
    record = tmp_path / "fds"
    klv.stub(command, f"#!/bin/sh\n{{ echo call; for fd in /proc/$$/fd/*; do readlink \"$fd\";"
                      f" done; }} >> {record}\n" + INHERITING_COMMANDS[command])
    result = klv.run(["-s", "-A"])
    assert result.rc == 0, result.stderr
    opened = record.read_text().splitlines()
    assert "call" in opened, "the stub never ran"
    assert not [target for target in opened if target.startswith("/var/opt/")], opened
