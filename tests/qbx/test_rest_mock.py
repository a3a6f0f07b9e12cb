#!/usr/bin/python3
"""The REST stand-in itself, driven by curl in the private network namespace of a run: the
answers of its table, its record of requests and its certificate."""
import json
import sys
import pathlib

sys.path.insert(0, str(pathlib.Path(__file__).parent))
from rest_mock import RestMock  # noqa: E402


def curl(klv, mock, *args):
    return klv.run(["-s", "-S", "--max-time", "20", "--cacert", str(mock.ca_file), *args],
                   net=True, setup=mock.setup(), program="/usr/bin/curl")


def test_answers_from_the_table_and_records_header_lines_in_order(klv, tmp_path):
    mock = RestMock(tmp_path, ports=(13581, 4443))
    mock.answer("/qbx/v1/license/", body={"user": "Ann", "n": 1})
    mock.answer("/raw", body="not json", code=500)
    result = curl(klv, mock, "-H", "B-Second: 2", "-H", "Authorization: Token ",
                  "https://localhost:13581/qbx/v1/license/",
                  "-w", "[%{http_code}]", "--next", "--cacert",
                  str(mock.ca_file), "https://localhost:4443/raw", "-w", "[%{http_code}]",
                  "--next", "--cacert", str(mock.ca_file), "https://localhost:4443/other",
                  "-w", "[%{http_code}]")
    assert result.rc == 0, result.stderr + mock.server_log()
    assert result.stdout == '{"user":"Ann","n":1}[200]not json[500]not found[404]'
    first, second, third = mock.requests()
    assert (first["method"], first["path"], first["port"]) == ("GET", "/qbx/v1/license/", 13581)
    names = [name for name, _ in first["headers"]]
    assert names.index("B-Second") < names.index("Authorization")
    assert ["Authorization", "Token "] in first["headers"]
    assert (second["path"], second["port"]) == ("/raw", 4443)
    assert third["path"] == "/other"


def test_a_delayed_answer_comes_late(klv, tmp_path):
    mock = RestMock(tmp_path)
    mock.answer("/slow", body="late", delay=3)
    result = curl(klv, mock, "--max-time", "1", "https://localhost:13581/slow")
    assert result.rc == 28   # curl's time-out
    assert mock.paths() == ["/slow"]


def test_an_untrusted_certificate_is_refused_by_the_test_ca(klv, tmp_path):
    mock = RestMock(tmp_path, certificate="untrusted")
    mock.answer("/x", body="x")
    result = curl(klv, mock, "https://localhost:13581/x")
    assert result.rc == 60   # peer certificate cannot be authenticated
    assert mock.requests() == []


def test_scratch_program_trusts_the_test_ca_only_when_asked(klv, tmp_path):
    mock = RestMock(tmp_path)
    program = mock.scratch_program()
    anchor = program.parent / "etc" / "klv_ca.pem"
    assert anchor.read_text() == mock.ca_file.read_text()
    assert anchor.stat().st_mode & 0o777 == 0o644
    assert (program.parent / "klv").exists()
    program = mock.scratch_program(trust=False)
    assert not anchor.exists()
    assert json.loads(mock.table_file.read_text()) == {"answers": {}, "token": None}


def test_a_required_token_refuses_other_header_values(klv, tmp_path):
    mock = RestMock(tmp_path)
    mock.require_token("t0k")
    for path in ("/qbx/version/", "/qbx/v1/notify/"):
        mock.answer(path, body={"ok": True})
    ok = ["-w", "[%{http_code}]", "--next", "--cacert", str(mock.ca_file)]
    result = curl(klv, mock, "https://localhost:13581/qbx/version/", *ok,
                  "-H", "Authorization: Token t0k", "https://localhost:13581/qbx/v1/notify/", *ok,
                  "-H", "Authorization: Token t0", "https://localhost:13581/qbx/v1/notify/",
                  "-w", "[%{http_code}]")
    assert result.rc == 0, result.stderr
    assert result.stdout == ('{"ok":true}[200]{"ok":true}[200]{"detail":"invalid token"}[401]')
