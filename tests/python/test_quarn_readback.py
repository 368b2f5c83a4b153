"""The beamformer's temperature read-back: one "MODULE_READBACK:M<chain>" query per control
chain against the simulated instrument, the ADC values in chain and IC order."""

import logging

import pytest

from orvcore.ORVCoreService import ORVCoreService
from orvcore.QEXCommService import _TCPConn
from orvcore.QEXPublic import RetCode
from orvcore.qexdev.device import QEXDevType

import beamformer
from tcp_instrument import Reply

INVALID_COUNT = "Device not support this command due to invalid response count"


@pytest.fixture
def sim(files_dir, instrument):
    return instrument(beamformer, chains=2)


def readbacks(sim):
    return [c.decode().rstrip("\r\n") for c in sim.received if c.startswith(b"MODULE_READBACK")]


def brio(sim):
    from orvcore.qexdev.DevQuarnBrio import QuarnBrio28A
    link = _TCPConn(sim.host)
    assert link.initConnection()
    return QuarnBrio28A("SN1", sim.host, int(QEXDevType.DEV_QUARN_BRIO_28A), link)


def alto(sim):
    from orvcore.qexdev.DevQuarnAlto import QuarnAlto28A
    link = _TCPConn(sim.host)
    assert link.initConnection()
    return QuarnAlto28A("SN1", sim.host, int(QEXDevType.DEV_QUARN_ALTO_28A), link)


@pytest.mark.parametrize("make, chain_map, adc, expected, sent", [
    (brio, None, {0: [512]}, [512], ["MODULE_READBACK:M0"]),
    # The reply's blocks are in the instrument's order; _ic_order [3, 2, 1, 0] reverses them.
    (alto, None, {0: [10, 11, 12, 13]}, [13, 12, 11, 10], ["MODULE_READBACK:M0"]),
    (brio, [1, 1], {0: [5], 1: [6]}, [5, 6], ["MODULE_READBACK:M0", "MODULE_READBACK:M1"]),
    (brio, [], {}, [], []),
])
def test_adc_values_in_chain_and_ic_order(sim, make, chain_map, adc, expected, sent):
    d = make(sim)
    if chain_map is not None:
        d._chain_ic_map = chain_map
    sim.values["adc"] = adc
    ret = d.getTemperatureADC()
    assert (ret.RetCode, ret.RetData) == (RetCode.OK, expected)
    assert readbacks(sim) == sent


def test_each_ic_logs_its_sensor_and_power_detector_values(sim, caplog):
    d = brio(sim)
    with caplog.at_level(logging.DEBUG):
        assert d.getTemperatureADC().RetData == [512]
    lines = [r.getMessage() for r in caplog.records]
    assert lines[-5:] == ["temp_sense: 512", "pdet1: 3", "pdet2: 4", "pdet3: 5", "pdet4: 6"]
    assert any(line.startswith("[SN1] TC: 512,3,4,5,6") for line in lines)


@pytest.mark.parametrize("count", [6, 4])
def test_a_reply_without_exactly_five_values_per_ic_is_refused(sim, caplog, count):
    d = brio(sim)
    d._chain_ic_map = [1, 1]
    sim.values["readback_count"] = count
    ret = d.getTemperatureADC()
    assert (ret.RetCode, ret.RetMsg, ret.RetData) == (RetCode.ERROR_METHOD_NOT_SUPPORT,
                                                      INVALID_COUNT, None)
    assert readbacks(sim) == ["MODULE_READBACK:M0"]  # the later chain is not read
    assert INVALID_COUNT in [r.getMessage() for r in caplog.records if r.levelno == logging.ERROR]


def test_blanks_around_the_line_and_values_are_accepted(sim):
    sim.dialogue["MODULE_READBACK:M0"] = Reply.text("  512, 3 ,4,\t5, 6 \r\n")
    assert brio(sim).getTemperatureADC().RetData == [512]


def test_a_value_that_is_no_integer_fails_the_whole_read(sim, files_dir):
    sim.dialogue["MODULE_READBACK:M0"] = Reply.text("512,3,4,5,x")  # a power detector
    with pytest.raises(ValueError):
        brio(sim).getTemperatureADC()
    svc = ORVCoreService(working_root=str(files_dir.parent))
    assert svc.initDev("SN1", sim.host, QEXDevType.DEV_QUARN_BRIO_28A).RetCode is RetCode.OK
    failed = svc.getTemperatureADC("SN1")
    assert failed.RetCode is RetCode.ERROR
    svc.DeInitDev("SN1")
