#!/usr/bin/python3
"""Slow (about a minute): a REST service that stalls is given up after 60 seconds, and the
section goes on with its next block."""
import time

from qbx_product import (CONFIG_FAILURE, LICENCE_FAILURE, NOTIFY_HEADING, BackupProduct,
                         daemon_line_follows, full_destinations, section)


def test_a_stalled_licence_request_times_out_after_60_seconds(klv, tmp_path):
    product = BackupProduct(klv, tmp_path)
    product.answer_all()
    product.mock.answer("/qbx/v1/license/", body={"user": "late"}, delay=75)
    product.mock.answer("/qbx/v1/notify/", body="no json")
    started = time.monotonic()
    result = product.run(timeout=240)
    elapsed = time.monotonic() - started
    assert result.rc == 0, result.stderr
    assert 59 <= elapsed < 75
    text = section(result.report)
    assert daemon_line_follows(text, LICENCE_FAILURE)
    assert NOTIFY_HEADING + CONFIG_FAILURE in text
    assert full_destinations() in text
    assert "(28)" in result.error_log   # the transfer's time-out
