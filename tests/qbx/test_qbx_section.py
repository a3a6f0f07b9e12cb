#!/usr/bin/python3
"""The backup product's section against a stand-in REST service in the run's private
network namespace: REST parameters, licence, notifications and destinations, the
access convention on the wire, and the secrets that must never be written anywhere."""
import os

import pytest

from qbx_product import (CONFIG_FAILURE, DESTINATIONS_HEAD, LICENCE_FAILURE, NOTIFY_HEADING,
                         PRODUCT_KEY, SHARE_PASSWORD, TOKEN, BackupProduct, blocks_in_order,
                         daemon_line_follows, full_destinations, full_licence, full_notifications,
                         leaks, licence_block, section)


NEXT_SECTION = "-" * 80 + "\nCORVANE PELLWORTH\n"
CONFIGURATION = "Configuration:".ljust(20) + "\n"
JOB_PATHS = ("/system/", "/volume/", "/backup/")


def my_paths(mock):
    """The requests of these blocks in order: the jobs block's own requests left out (its
    reading of the destinations comes right before the destinations block's)."""
    paths = []
    for path in mock.paths():
        if any(part in path for part in JOB_PATHS):
            continue
        if path.endswith("/destination/") and paths and paths[-1] == path:
            continue
        paths.append(path)
    return paths


@pytest.fixture
def product(klv, tmp_path):
    product = BackupProduct(klv, tmp_path, ports=(13581, 4443))
    product.answer_all()
    return product


def test_section_shows_licence_remote_access_notifications_and_destinations(product):
    result = product.run()
    assert result.rc == 0, result.stderr
    text = section(result.report)
    assert daemon_line_follows(text, full_licence()), text
    assert blocks_in_order(text, "Daemon module: qbx_service\n", "Kernel module: crvvsm\n",
                           CONFIGURATION + full_notifications())
    assert (full_destinations() + NEXT_SECTION) in result.report[result.report.index(text):]
    assert my_paths(product.mock) == ["/qbx/version/", "/qbx/version/", "/qbx/v1/license/",
                                      "/qbx/v1/notify/", "/qbx/v1/smtp/", "/qbx/v1/destination/"]
    assert {r["port"] for r in product.mock.requests()} == {13581}
    assert all(r["method"] == "GET" for r in product.mock.requests())


def test_version_request_has_no_header_line_and_every_other_the_token_after_content_type(product):
    product.run()
    first, *others = product.mock.requests()
    names = [name.lower() for name, _ in first["headers"]]
    assert first["path"] == "/qbx/version/"
    assert "authorization" not in names and "content-type" not in names
    for request in others:
        headers = [(name.lower(), value) for name, value in request["headers"]]
        assert ("authorization", "Token " + TOKEN) in headers, request
        assert headers.index(("content-type", "application/json")) < \
            headers.index(("authorization", "Token " + TOKEN))


@pytest.mark.parametrize("config, port", [
    ({"admin_token": TOKEN}, 13581),
    ({"rest_port": 0, "admin_token": TOKEN}, 13581),
    ({"rest_port": "4443", "admin_token": TOKEN}, 13581),
    ({"rest_port": 4443, "admin_token": TOKEN}, 4443),
])
def test_rest_port_from_the_product_configuration_file(product, config, port):
    product.configure(config)
    result = product.run()
    assert {r["port"] for r in product.mock.requests()} == {port}
    assert daemon_line_follows(section(result.report), full_licence())


def test_without_admin_token_the_header_ends_after_token(product):
    product.configure({"rest_port": 13581})
    product.run()
    versioned = [r for r in product.mock.requests() if r["path"] != "/qbx/version/" or
                 any(n.lower() == "authorization" for n, _ in r["headers"])]
    assert versioned
    for request in versioned:
        assert ["Authorization", "Token "] in request["headers"], request


def test_a_70_character_token_is_cut_to_63_and_the_service_refuses_it(product):
    token = "T" * 70
    product.configure({"admin_token": token})
    product.mock.require_token(token)
    result = product.run()
    sent = {v for r in product.mock.requests() for n, v in r["headers"] if n == "Authorization"}
    assert sent == {"Token " + "T" * 63}
    text = section(result.report)
    assert daemon_line_follows(text, LICENCE_FAILURE)
    assert blocks_in_order(text, CONFIGURATION, NOTIFY_HEADING + CONFIG_FAILURE,
                           DESTINATIONS_HEAD + CONFIG_FAILURE)
    assert "(401)" in result.error_log


def test_a_version_answer_of_4096_bytes_leaves_the_api_version_empty(product):
    body = '{"api_version":"v1"}'
    product.answer_all(version="")
    product.mock.answer("/qbx/version/", body=body + " " * (4096 - len(body)))
    result = product.run()
    assert my_paths(product.mock) == ["/qbx/version/", "/qbx/version/", "/qbx//license/",
                                      "/qbx//notify/", "/qbx//smtp/", "/qbx//destination/"]
    text = section(result.report)
    # The licence block's own version request has the larger answer buffer: no socket.
    assert daemon_line_follows(text, licence_block("Ann Smith", "Acme Ltd", "active",
                                                   "trial (12 days remaining)", "no"))
    assert full_notifications() in text and full_destinations() in text


def test_a_version_answer_just_below_4096_bytes_gives_the_api_version(product):
    body = '{"api_version":"v1"}'
    product.mock.answer("/qbx/version/", body=body + " " * (4095 - len(body)))
    product.run()
    assert "/qbx/v1/license/" in product.mock.paths()


def failed_section_in_order(text):
    return (daemon_line_follows(text, LICENCE_FAILURE) and
            blocks_in_order(text, "Daemon module: qbx_service\n", "Kernel module: crvvsm\n",
                            CONFIGURATION + NOTIFY_HEADING + CONFIG_FAILURE,
                            DESTINATIONS_HEAD + CONFIG_FAILURE))


def test_service_down_gives_every_block_its_failure_line(product):
    result = product.run(serve=False)
    assert result.rc == 0, result.stderr
    assert failed_section_in_order(section(result.report)), section(result.report)
    assert "https://localhost:13581/qbx/version/" in result.error_log
    assert "CORVANE SENTREL QBX section completed" in result.error_log


def test_no_product_configuration_file_sends_nothing_and_fails_every_block(product):
    product.configure(None)
    result = product.run()
    assert product.mock.requests() == []
    assert failed_section_in_order(section(result.report))
    assert "https://localhost:0/qbx/version/" in result.error_log
    assert "https://localhost:0/qbx//notify/" in result.error_log


# A FIFO at the product configuration file held the run forever, and a sparse file of 6 GiB
# was read whole into memory; under a 1 GiB address-space limit klv still starts and ends.
@pytest.mark.parametrize("kind, entry", [
    ("fifo", "not a regular file, not read: /etc/opt/Corvane/qbx/qbx_config.json"),
    ("sparse", "larger than 1048576 bytes, not read: /etc/opt/Corvane/qbx/qbx_config.json"),
    ("regular", None),
])
def test_configuration_file_that_is_no_small_regular_file_is_not_read(product, kind, entry):
    path = product.etc / "qbx" / "qbx_config.json"
    if kind == "fifo":
        path.unlink()
        os.mkfifo(path, 0o600)
    elif kind == "sparse":
        os.truncate(path, 6 << 30)
    result = product.run(serve=entry is None, setup="ulimit -v 1048576", timeout=120)
    assert result.rc == 0, result.stderr
    text = section(result.report)
    assert "CORVANE SENTREL QBX section completed" in result.error_log
    if entry is None:
        assert daemon_line_follows(text, full_licence()), text
        return
    # As when the file cannot be opened: port 0, nothing sent, every block fails.
    assert failed_section_in_order(text), text
    assert "https://localhost:0/qbx/version/" in result.error_log
    assert [(e[0], e[2], e[3]) for e in result.error_entries()
            if "qbx_config.json" in e[3]] == [("qbx", "ERROR", entry)]


# Named by their fault: the environment the report lists holds the test's name.
@pytest.mark.parametrize("token", [TOKEN + "\r\nX-Injected: from the file",
                                   TOKEN + "\nX-Injected: from the file", "\x1b[2J" + TOKEN],
                         ids=["CR LF", "LF", "escape"])
def test_an_admin_token_with_a_control_character_sends_no_request(product, token):
    # A line break would add a header line of the file's choosing to every REST request.
    product.configure({"rest_port": 13581, "admin_token": token})
    result = product.run()
    assert result.rc == 0, result.stderr
    assert product.mock.requests() == []
    assert failed_section_in_order(section(result.report))
    assert ("ERROR", "the admin_token of /etc/opt/Corvane/qbx/qbx_config.json holds a control "
            "character: the REST service is not asked") in [(e[2], e[3])
                                                           for e in result.error_entries()]
    assert leaks(result, TOKEN) == []


# An unknown authority, the test CA not trusted, and a trusted certificate for another host.
@pytest.mark.parametrize("certificate, trust", [("untrusted", True), ("trusted", False),
                                                ("wronghost", True)])
def test_an_untrusted_certificate_is_refused(klv, tmp_path, certificate, trust):
    product = BackupProduct(klv, tmp_path, certificate=certificate)
    product.answer_all()
    product.program = product.mock.scratch_program(trust=trust)
    result = product.run()
    assert product.mock.requests() == []
    assert failed_section_in_order(section(result.report))
    assert "(60)" in result.error_log


def test_failing_blocks_each_show_their_own_failure_line(product):
    product.mock.answer("/qbx/v1/license/", code=500, body='{"detail":"down"}')
    product.mock.answer("/qbx/v1/smtp/", code=503, body="busy")
    product.mock.answer("/qbx/v1/destination/", body="<html>not json</html>")
    result = product.run()
    text = section(result.report)
    assert daemon_line_follows(text, LICENCE_FAILURE)
    assert blocks_in_order(text, CONFIGURATION + NOTIFY_HEADING + CONFIG_FAILURE,
                           DESTINATIONS_HEAD + CONFIG_FAILURE)


@pytest.mark.parametrize("license, version, notify, shown, notifications", [
    ({"user": "Bo", "company": "C", "status": 4, "trial": False, "call_home": 1},
     {"api_version": "v1", "remote_enabled": False, "socket": "eth1"},
     {"email_active": False, "sms_active": False},
     ("Bo", "C", "EXPIRED", "MSP", "no"),
     NOTIFY_HEADING + "    [ ]  Notify using email (SMTP)\n\n"
     "    [ ]  Notify using text messaging (SMS)\n\n"),
    ({"user": "Cy", "company": "D", "status": 3},
     {"api_version": "v1", "remote_enabled": True},
     {"email_active": False, "sms_active": True, "notify_sms": "gw", "sms_options": [100]},
     ("Cy", "D", "unlicensed", "perpetual", "yes, on interface "),
     NOTIFY_HEADING + "    [ ]  Notify using email (SMTP)\n\n"
     "    [X]  Notify using text messaging (SMS)\n"
     "         " + "SMS gateway:".ljust(20) + "  gw\n\n"
     "         [ ]  " + "On backup finished".ljust(20) + "\n"
     "         [ ]  " + "On backup failure".ljust(20) + "\n\n"),
])
def test_answer_variants(product, license, version, notify, shown, notifications):
    product.mock.answer("/qbx/version/", body=version)
    product.mock.answer("/qbx/v1/license/", body=license)
    product.mock.answer("/qbx/v1/notify/", body=notify)
    product.mock.answer("/qbx/v1/smtp/", body="smtp answer that is never parsed")
    product.mock.answer("/qbx/v1/destination/", body=[])
    result = product.run()
    text = section(result.report)
    assert daemon_line_follows(text, licence_block(*shown)), text
    assert CONFIGURATION + notifications in text
    assert DESTINATIONS_HEAD + "\n" + NEXT_SECTION in result.report


def test_not_installed_reads_no_configuration_and_sends_no_request(klv, tmp_path):
    product = BackupProduct(klv, tmp_path, installed=False)
    product.answer_all()
    product.configure("{ not json")   # a read would leave a parser entry
    result = product.run(["-s", "-A", "--qbx-threads"])
    assert result.rc == 0, result.stderr
    assert product.mock.requests() == []
    assert section(result.report) == ("CORVANE SENTREL QBX\n\n" + "Installed:".ljust(20) +
                                      "  no\n\n")
    assert not [e for e in result.error_entries() if e[0] == "src/jsonparser"]
    # --qbx-threads has no effect: neither side file of the product is written.
    assert not (result.logs / "klv_qbx-threadsdump.log").exists()
    assert not (result.logs / "klv_qbx-deplist.log").exists()


@pytest.mark.parametrize("args", [["-s"], ["-v"], ["-sv", "--qbx-threads"]])
def test_no_secret_is_written_anywhere(product, args):
    product.mock.answer("/qbx/threads/", body=[{"thread": "main", "state": "running"}])
    result = product.run(args)
    assert result.rc == 0, result.stderr
    assert full_destinations() in result.report       # the masked share address
    assert product.mock.paths()                        # the service was asked
    if "--qbx-threads" in args:
        assert '"thread"' in (result.logs / "klv_qbx-threadsdump.log").read_text()
    assert leaks(result, TOKEN, PRODUCT_KEY, SHARE_PASSWORD) == []


@pytest.mark.parametrize("serve", [True, False])
def test_no_secret_is_written_when_requests_fail(product, serve):
    product.mock.require_token("another token")   # every versioned request refused
    result = product.run(["-v"], serve=serve)
    assert result.rc == 0, result.stderr
    assert failed_section_in_order(section(result.report))
    assert leaks(result, TOKEN, PRODUCT_KEY, SHARE_PASSWORD) == []


def test_smtp_failure_blanks_the_notifications_block_even_with_email_off_on_purpose(product):
    product.mock.answer("/qbx/v1/notify/", body={"email_active": False, "sms_active": True,
                                                  "notify_sms": "gw"})
    product.mock.answer("/qbx/v1/smtp/", code=500, body="smtp down")
    result = product.run()
    # The jobs block stands between the notifications and the destinations.
    assert blocks_in_order(section(result.report), CONFIGURATION + NOTIFY_HEADING +
                           CONFIG_FAILURE + "  Jobs:\n", DESTINATIONS_HEAD)
    assert "/qbx/v1/smtp/" in product.mock.paths()


def test_labels_in_german(product):
    result = product.run(env={"LANGUAGE": "de"})
    text = section(result.report)
    assert blocks_in_order(text, "Lizenz:".ljust(20) + "\n", "  Name:" + " " * 15,
                           "Fernzugriff:", "Konfiguration:", "  Benachrichtigungseinstellungen:\n",
                           "  Sicherungsziele:\n"), text
    assert "Netzwerkfreigabe" in text and "(Overmoor-Richtlinie)" in text
