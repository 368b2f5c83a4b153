"""Fixtures shared by the link tests: a manual clock for the library's pauses and the "Comm"
log's messages."""

import logging

import pytest

import orvcore._orvcore as native


def logged_failure(caplog, message):
    """The error record whose message is exactly `message`: the system's text alone, the
    failure it reports attached as the record's exception information."""
    (record,) = [r for r in caplog.records
                 if r.levelno == logging.ERROR and r.getMessage() == message][-1:]
    assert record.exc_info and record.exc_info[1] is not None
    return record


@pytest.fixture
def clock():
    manual = native.testing.ManualClock()
    native.testing.use_clock(manual)
    yield manual
    native.testing.use_clock(None)


@pytest.fixture
def comm_messages(caplog):
    """comm_messages(level=None): the "Comm" messages (at a level); comm_messages.clear()
    forgets those seen so far."""
    caplog.set_level(logging.DEBUG, logger="Comm")

    def messages(level=None):
        return [r.getMessage() for r in caplog.records
                if r.name == "Comm" and (level is None or r.levelno == level)]
    messages.clear = caplog.clear
    return messages
