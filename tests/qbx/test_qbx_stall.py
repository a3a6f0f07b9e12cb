#!/usr/bin/python3
"""Slow (about a minute): a REST service that stalls is given up after 60 seconds, and the
section goes on with its next block."""
from qbx_product import (CONFIG_FAILURE, LICENCE_FAILURE, NOTIFY_HEADING, BackupProduct,
                         daemon_line_follows, full_destinations, section)


def test_a_stalled_licence_request_times_out_after_60_seconds(klv, tmp_path):
    product = BackupProduct(klv, tmp_path)
    product.answer_all()
    # Answered only after 90 seconds: a licence line with "late" would mean no time-out.
    product.mock.answer("/qbx/v1/license/", body={"user": "late"}, delay=90)
    product.mock.answer("/qbx/v1/notify/", body="no json")
    result = product.run(timeout=240)
    assert result.rc == 0, result.stderr
    text = section(result.report)
    assert daemon_line_follows(text, LICENCE_FAILURE)
    assert NOTIFY_HEADING + CONFIG_FAILURE in text
    assert full_destinations() in text
    assert "(28)" in result.error_log   # the transfer's time-out
    # The wait is measured at the service, from the stalled request to the one after it
    # (the notify request; only the daemon and kernel-module probes run between), so a
    # loaded machine slows neither end of it.
    requests = product.mock.requests()
    stalled = next(i for i, r in enumerate(requests) if r["path"] == "/qbx/v1/license/")
    waited = requests[stalled + 1]["time"] - requests[stalled]["time"]
    assert requests[stalled + 1]["path"] == "/qbx/v1/notify/"
    assert 59 <= waited < 85, waited
