"""Steering the surface by angles against the simulated controller: the checks on the
request in their order, how a layout of modules becomes the generator's record and which
generated pattern each port gets, turned modules, and the generator's mode."""

import json
import logging
import sys

import pytest

from orvcore.QEXPublic import RetCode
from orvcore.qexdev import surface_phase_synth as ris_cal

from ris_fixtures import device_messages
from ris_controller import RisController, module_record

MODULES = {str(port): module_record(sn="RIS-M-%d" % port) for port in (1, 2, 3, 4)}
INCIDENT = {"angle": (30, 0), "distance": 1.0}
REFLECTION = {"angle": (20, 45), "distance": 2.0}


def config(module, freq=28000, rotate=None):
    record = {"central_freq_mhz": freq, "module": module}
    if rotate is not None:
        record["module_rotate"] = rotate
    return record


@pytest.fixture
def ris(build, caplog):
    """(simulator, driver) of a controller with four 28 GHz modules on firmware 1.0.0.0; the
    driver's log captured from debug on."""
    caplog.set_level(logging.DEBUG, logger="QEXDevice")
    with RisController(fw="1.0.0.0", modules=MODULES) as sim:
        yield sim, build(sim)


@pytest.fixture
def plain(monkeypatch):
    """The host without its array library: the generator runs in plain mode."""
    monkeypatch.setitem(sys.modules, "numpy", None)


def generated(driver, mn, freq=28000):
    """What the generator makes of module 1's record for a surface of mn modules."""
    ptn_config = dict(driver._RISController__freq_config["1"])
    ptn_config.update(freq_hz=freq * 1000000.0, module_mn=mn, incident=INCIDENT,
                      reflection=REFLECTION)
    return ris_cal.calc_math(ptn_config)


def refused(sim, driver, caplog, message, *args):
    before = len(sim.received)
    ret = driver.setRISAngle(*args)
    assert (ret.RetCode, ret.RetMsg, ret.RetData) == (RetCode.ERROR_CMD_PARAM, message, None)
    assert message in device_messages(caplog, logging.ERROR)
    assert sim.received[before:] == []


# -- angles ----------------------------------------------------------------------------------

@pytest.mark.parametrize("inc, ref, message", [
    (0, 60, None), (60, 0, None),
    (60.5, 0, "Invalid incident theta: 60.5"), (-1, 0, "Invalid incident theta: -1"),
    (0, 60.5, "Invalid reflection theta: 60.5"), (0, -1, "Invalid reflection theta: -1"),
])
def test_theta_lies_within_0_to_60_and_phi_is_free(ris, caplog, plain, inc, ref, message):
    sim, driver = ris
    args = ({"angle": (inc, 400), "distance": 1}, {"angle": (ref, -400), "distance": 1},
            config(1))
    if message:
        refused(sim, driver, caplog, message, *args)
    else:
        assert driver.setRISAngle(*args).RetCode is RetCode.OK
        assert "1" in sim.patterns


# -- layouts ---------------------------------------------------------------------------------

@pytest.mark.parametrize("module", [1, [1], [[1]]])
def test_one_module_however_written(ris, caplog, plain, module):
    sim, driver = ris
    ret = driver.setRISAngle(INCIDENT, REFLECTION, config(module))
    assert (ret.RetCode, ret.RetData) == (RetCode.OK, None)
    assert driver._RISController__pattern["1"] == generated(driver, (1, 1))[0]
    info = device_messages(caplog)
    assert "Single module with freq:28.0 GHz" in info
    assert any(m.startswith("ptn_conf: ") and "'module_mn': (1, 1)" in m for m in info)
    assert sim.words()[-2:] == ["SET_RIS_CHANNEL", "SET_PATTERN"]


@pytest.mark.parametrize("module, mn, line", [
    ([[1, 2], [3, 4]], (2, 2), "2x2 modules with freq:28.0 GHz\nn1: 1 2 \nn2: 3 4"),
    ([[1, 2]], (2, 1), "2x1 modules with freq:28.0 GHz\nn1: 1 2"),
    ([[1], [2]], (1, 2), "1x2 modules with freq:28.0 GHz\nn1: 1 \nn2: 2"),
    ([[4, 3], [2, 1]], (2, 2), "2x2 modules with freq:28.0 GHz\nn1: 4 3 \nn2: 2 1"),
])
def test_array_ports_get_the_pattern_of_their_place(ris, caplog, plain, module, mn, line):
    _, driver = ris
    assert driver.setRISAngle(INCIDENT, REFLECTION, config(module)).RetCode is RetCode.OK
    patterns = generated(driver, mn)
    places = [port for row in module for port in row]
    records = driver._RISController__pattern
    for place, port in enumerate(places):
        assert records[str(port)] == patterns[place]
    assert line in device_messages(caplog)


FOUR_28 = MODULES
MIXED = dict(MODULES, **{"3": module_record(4700, sn="RIS-M-3")})


@pytest.mark.parametrize("modules, module, message", [
    (FOUR_28, [[1, 2], [3]], "Given array is NOT a quadrilateral!, Please check mxn of array"),
    (FOUR_28, [[1, 2], []], "Given array is NOT a quadrilateral!, Please check mxn of array"),
    (FOUR_28, [[1, 2], [3, 5]], "Module on port 5 not available! Please check module connected"),
    (FOUR_28, [[1, 2], [3, 5, 6]],
     "Module on port 5 not available! Please check module connected"),
    (MIXED, [[1, 2], [3, 4]], "Given freq of array is NOT equal !, Please check freq of array"),
    (MIXED, [3], None),  # a single module is compared with nothing
    (FOUR_28, [(1, 2)], "Module on port (1, 2) not available! Please check module connected"),
    (FOUR_28, 7, "Module on port 7 not available! Please check module connected"),
    (FOUR_28, "1", "Invalid module layout: 1"),
    (FOUR_28, 1.0, "Invalid module layout: 1.0"),
    (FOUR_28, [], "Invalid module layout: []"),
    (FOUR_28, [[]], "Invalid module layout: [[]]"),
    (FOUR_28, [1, 2, 3], "Invalid module layout: [1, 2, 3]"),
    (FOUR_28, [["1"]], "Invalid module layout: [['1']]"),
    (FOUR_28, [[1, 2], 3], "Invalid module layout: [[1, 2], 3]"),
])
def test_layout_refusals_in_their_order(build, caplog, plain, modules, module, message):
    caplog.set_level(logging.INFO, logger="QEXDevice")
    with RisController(fw="1.0.0.0", modules=modules) as sim:
        driver = build(sim)
        freq = 4700 if module == [3] else 28000
        if message is None:
            assert driver.setRISAngle(INCIDENT, REFLECTION, config(module, freq)).RetCode \
                is RetCode.OK
        else:
            refused(sim, driver, caplog, message, INCIDENT, REFLECTION, config(module))


def test_a_refused_geometry_leaves_steering_on_the_modules_known_before(ris, plain):
    sim, driver = ris
    impossible = {**module_record(sn="RIS-M-1"), "element_spacing": [float("nan")] * 2}
    sim.fe_info = json.dumps({"1": impossible}).replace('"', "'")
    assert driver.getRISModuleInfo().RetCode is RetCode.ERROR_RIS_MODULE
    assert driver.setRISAngle(INCIDENT, REFLECTION, config(1)).RetCode is RetCode.OK
    pattern = driver._RISController__pattern["1"]
    assert pattern == generated(driver, (1, 1))[0] and any(any(row) for row in pattern)


def test_record_without_a_layout_fails_as_a_missing_key(ris):
    _, driver = ris
    with pytest.raises(KeyError):
        driver.setRISAngle(INCIDENT, REFLECTION, {"central_freq_mhz": 28000, "module_mn": [1, 1]})


# -- turned modules --------------------------------------------------------------------------

@pytest.mark.parametrize("rotate, turns", [
    ({1: 90}, 1), ({1: 270}, 3), ({1: -90}, 3), ({1: 360}, 0), ({1: 0}, 0), ({"1": 90.7}, 1),
    ({3: 90}, None), ({}, None),
])
def test_turned_module_gets_its_pattern_turned(ris, caplog, plain, rotate, turns):
    _, driver = ris
    ret = driver.setRISAngle(INCIDENT, REFLECTION, config([[1, 2]], rotate=rotate))
    assert ret.RetCode is RetCode.OK
    patterns = generated(driver, (2, 1))
    expected = ris_cal.rotate_pattern_90(patterns[0], turns) if turns else patterns[0]
    assert driver._RISController__pattern["1"] == expected
    assert driver._RISController__pattern["2"] == patterns[1]
    rotating = [m for m in device_messages(caplog, logging.DEBUG) if m.startswith("Rotating")]
    assert rotating == ([] if turns is None else
                        ["Rotating(counter-clockwise) pattern of module: 1 for %d times" % turns])


@pytest.mark.parametrize("rotate, freq, message", [
    ({1: 45}, 28000, "Invalid rotate degree: 45, must be multiple of 90"),
    ({1: "90"}, 28000, "Invalid rotate degree: 90, please use number"),
    ({1: 45}, 28050, "Invalid rotate degree: 45, must be multiple of 90"),
    ({2: None}, 28000, "Invalid rotate degree: None, please use number"),
])
def test_rotation_refusals_come_before_the_frequency(ris, caplog, rotate, freq, message):
    sim, driver = ris
    refused(sim, driver, caplog, message, INCIDENT, REFLECTION, config(1, freq, rotate))


# -- central frequency and the generator -----------------------------------------------------

@pytest.mark.parametrize("freq, allowed", [
    (26000, True), (28000, True), (28100, True), (30000, True), (28000.0, True),
    (25900, False), (30100, False), (28050, False), ("28000", False),
])
def test_central_frequency_is_a_step_of_the_band(ris, caplog, plain, freq, allowed):
    sim, driver = ris
    if allowed:
        assert driver.setRISAngle(INCIDENT, REFLECTION, config(1, freq)).RetCode is RetCode.OK
    else:
        refused(sim, driver, caplog, "Given freq: %s MHz is not allowed!" % freq,
                INCIDENT, REFLECTION, config(1, freq))


def test_generator_gets_the_frequency_asked_for(ris, caplog, plain):
    _, driver = ris
    assert driver.setRISAngle(INCIDENT, REFLECTION, config(1, 28500)).RetCode is RetCode.OK
    line = next(m for m in device_messages(caplog) if m.startswith("ptn_conf: "))
    assert "'freq_hz': 28500000000.0" in line
    assert driver._RISController__pattern["1"] == generated(driver, (1, 1), 28500)[0]
    assert driver._RISController__freq_config["1"]["freq_hz"] == 28000000000.0


def test_without_the_array_library_plain_mode_is_logged(ris, caplog, plain):
    _, driver = ris
    assert driver.setRISAngle(INCIDENT, REFLECTION, config(1), True).RetCode is RetCode.OK
    assert "Not install numpy -> use ori python package" in device_messages(caplog)
    debug = device_messages(caplog, logging.DEBUG)
    assert "Module index: 0" in debug
    assert sum(m.startswith("Gen ") for m in debug) == 32
    assert any(m.startswith("Gen  1 = [") for m in debug)


def test_with_the_array_library_array_mode_runs(ris, caplog):
    pytest.importorskip("numpy")
    _, driver = ris
    assert driver.setRISAngle(INCIDENT, REFLECTION, config(1)).RetCode is RetCode.OK
    assert "Not install numpy -> use ori python package" not in device_messages(caplog)
    ptn_config = dict(driver._RISController__freq_config["1"])
    ptn_config.update(freq_hz=28000 * 1000000.0, module_mn=(1, 1), incident=INCIDENT,
                      reflection=REFLECTION)
    assert driver._RISController__pattern["1"] == ris_cal.calc_numpy(ptn_config)[0]


def test_refused_upload_comes_back_unchanged(ris):
    sim, driver = ris
    sim.refuse("SET_PATTERN")
    ret = driver.setRISAngle(INCIDENT, REFLECTION, config([[1, 2]]))
    assert ret.RetCode is RetCode.ERROR_SEND_CMD
