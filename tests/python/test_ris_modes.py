"""The surface controller's external SPI switch (fast parallel mode) and a module's find-me
mode against the simulated controller."""

import logging

import pytest

from orvcore.QEXPublic import RetCode

from ris_fixtures import SN, CONTROLLER, device_messages
from ris_controller import RisController, module_record

# Find-me needs a module whose hardware is exactly 1.0.
MODULES = {"1": module_record(hw_ver="1.0"), "2": module_record(4700, hw_ver="0.9"),
           "3": module_record(3500, hw_ver=1.0), "4": module_record(hw_ver="1.1")}
FINDME_ALLOWED = {"1": True, "2": False, "3": True, "4": False}


@pytest.fixture
def ris(build):
    with RisController(fw="0.1.0.6", modules=MODULES) as sim:
        yield sim, build(sim)


@pytest.mark.parametrize("reply, on", [("1", True), ("0", False), ("2", True), ("-1", True),
                                      (str(10**20 - 1), True), (str(-2**64), True),
                                      ("0" * 25, False)])
def test_fast_parallel_mode_is_read_as_a_number(ris, caplog, reply, on):
    caplog.set_level(logging.INFO)
    sim, driver = ris
    sim.ext_spi = reply
    ret = driver.getFastParallelMode()
    assert (ret.RetCode, ret.RetMsg, ret.RetData) == (RetCode.OK, None, on)
    assert type(ret.RetData) is bool
    assert device_messages(caplog)[-1] == "Current FastParallelMode: " + ("ON" if on else "OFF")


def test_fast_parallel_mode_failures(ris, facade, caplog):
    caplog.set_level(logging.INFO)
    sim, driver = ris
    sim.refuse("GET_EXT_SPI")
    refused = driver.getFastParallelMode()
    assert refused.RetCode is RetCode.ERROR_SEND_CMD and refused.RetData is None
    sim.refuse("GET_EXT_SPI", False)
    sim.ext_spi = "on"
    with pytest.raises(ValueError):
        driver.getFastParallelMode()
    assert facade.initDev(SN, sim.host, CONTROLLER).RetCode is RetCode.OK
    ret = facade.getFastParallelMode(SN)
    assert (ret.RetCode, ret.RetMsg) == (RetCode.ERROR, "Exception from calling: getFastParallelMode")
    assert not any(m.startswith("Current FastParallelMode") for m in device_messages(caplog))


@pytest.mark.parametrize("value, sent", [(1, "1"), (True, "1"), (2.5, "1"), ("off", "1"),
                                         (0, "0"), (False, "0"), (None, "0"), ("", "0")])
def test_fast_parallel_mode_is_switched_by_truth(ris, value, sent):
    sim, driver = ris
    ret = driver.setFastParallelMode(value)
    assert (ret.RetCode, ret.RetData) == (RetCode.OK, "OK")
    assert sim.received[-1] == b"SET_EXT_SPI " + sent.encode() + b"\r\n"
    assert sim.ext_spi == sent


@pytest.mark.parametrize("module", sorted(MODULES))
def test_find_me_follows_the_modules_feature_flag(ris, caplog, module):
    sim, driver = ris
    flag = driver.getRISModuleInfo().RetData[module]["features"]["is_enable_findme"]
    assert flag is FINDME_ALLOWED[module]
    for enable, argument in ((True, module), (False, "0")):
        before = len(sim.received)
        ret = driver.setFindMe(enable, int(module))
        if flag:
            assert (ret.RetCode, ret.RetData) == (RetCode.OK, "OK")
            assert sim.received[before:] == [b"SET_MODULE_FIND_ME %s\r\n" % argument.encode()]
            assert sim.find_me == argument
        else:
            hw = driver._RISController__freq_config[module]["hw_ver"]
            message = "This HW ver: %s not support this function" % hw
            assert (ret.RetCode, ret.RetMsg) == (RetCode.ERROR_NOT_SUPPORT, message)
            assert device_messages(caplog, logging.ERROR)[-1] == message
            assert sim.received[before:] == []
    assert sim.channel == "1"  # the module is named in the command: no port is selected


def test_find_me_refuses_unknown_modules_before_sending(ris, facade):
    sim, driver = ris
    before = len(sim.received)
    for enable in (True, False):
        ret = driver.setFindMe(enable, 5)
        assert (ret.RetCode, ret.RetMsg) == (RetCode.ERROR_INVALID_PARAMETER,
                                             "Invalid module number: 5.")
    with pytest.raises(TypeError):
        driver.setFindMe(True, None)
    assert sim.received[before:] == []
    assert facade.initDev(SN, sim.host, CONTROLLER).RetCode is RetCode.OK
    for args in ((True,), (True, "3")):
        ret = facade.setFindMe(SN, *args)
        assert (ret.RetCode, ret.RetMsg) == (RetCode.ERROR, "Exception from calling: setFindMe")
    assert facade.setFindMe(SN, 1, 3.9).RetCode is RetCode.OK and sim.find_me == "3"
