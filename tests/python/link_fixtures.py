"""Fixtures shared by the link tests: a manual clock for the library's pauses and the "Comm"
log's messages."""

import logging

import pytest

import orvcore._orvcore as native


@pytest.fixture
def clock():
    manual = native.testing.ManualClock()
    native.testing.use_clock(manual)
    yield manual
    native.testing.use_clock(None)


@pytest.fixture
def comm_messages(caplog):
    """comm_messages(level=None): the "Comm" messages (at a level), each without the trace
    line a failure adds; comm_messages.clear() forgets those seen so far."""
    caplog.set_level(logging.DEBUG, logger="Comm")

    def messages(level=None):
        return [r.getMessage().split("\nTraceback: ")[0] for r in caplog.records
                if r.name == "Comm" and (level is None or r.levelno == level)]
    messages.clear = caplog.clear
    return messages
