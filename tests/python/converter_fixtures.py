"""The converter module's driver over a USB link to the simulated module behind the fake
bridge package. A test module imports these fixtures together with `bench` (usb_fixtures)
and `clock` (link_fixtures), which they build on."""

import logging

import pytest

from orvcore.QEXCommService import _USBConn
from orvcore.QEXPublic import RetCode
from orvcore.qexdev.DevFreqShifter import UDConverter

from fake_converter import FakeConverter

SN = "RVMA01-4410"


def messages(caplog, level=None):
    return [r.getMessage() for r in caplog.records
            if r.name == "QEXDevice" and (level is None or r.levelno == level)]


@pytest.fixture
def module(bench, clock):
    """The simulated converter, behind the bridge the link opens, on the library's clock."""
    return FakeConverter(now=clock.monotonic).attach(bench)


@pytest.fixture
def link(module):
    conn = _USBConn(SN)
    assert conn.initConnection()
    yield conn
    conn.closeConnection()


@pytest.fixture
def make(link, caplog):
    caplog.set_level(logging.DEBUG)

    def build(set_up=True):
        driver = UDConverter(SN, 0, 23, link)
        if set_up:
            assert driver._instanceInit().RetCode is RetCode.OK
        return driver
    return build


@pytest.fixture
def udc(make, module, caplog):
    driver = make()
    module.received.clear()
    caplog.clear()
    return driver
