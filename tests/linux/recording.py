"""Stub tools that record their arguments, for the black-box suites of the survey sections."""


def recorder(log):
    """First lines of a stub script that append its arguments to log: each argument ends
    with 0x1f, each call with 0x1e, so arguments holding blanks or line breaks stay whole."""
    return (f"#!/bin/sh\nif [ $# -gt 0 ]; then printf '%s\\037' \"$@\" >> {log}; fi\n"
            f"printf '\\036' >> {log}\n")


def calls(log):
    """The recorded calls, each a list of its arguments."""
    if not log.exists():
        return []
    return [call.split("\x1f")[:-1] for call in log.read_text().split("\x1e")[:-1]]
