"""Driver operations given whole numbers past 64 bits, called on the driver and by name through
the facade, against the simulated instruments: a number the instrument is sent goes whole, a
channel number is reduced exactly, and one that is range-checked or looked up is refused as
any other unfit number is, printed whole. 2**63 - 1 is the control that fits."""

import logging
from dataclasses import dataclass

import pytest

from orvcore.ORVCoreService import ORVCoreService
from orvcore.QEXCommService import _TCPConn
from orvcore.QEXPublic import (POLARIZATION, POLARIZATION_TYPE, UD_REF, CellRFMode, RetCode,
                                RFMode, ThetaPhiAngle)
from orvcore.qexdev import DevQuarn, DevQuarnBrio
from orvcore.qexdev.DevOstrel import Ostrel
from orvcore.qexdev.DevQuarnCora import QuarnCora
from orvcore.qexdev.DevTrillCell import TrillCellEvb, TrillCellMarl, TrillCellOrbit
from orvcore.qexdev.LobeTableKeeper import QuarnCoraLobeTableKeeper
from orvcore.qexdev.device import QEXDevType
from orvcore.qexdev.modules.lobe_shapes import QuarnCoraFBSPattern, QuarnCoraTDBSPattern

import beamformer
import slot_module
import trillcell
from beamformer_support import BRIO, GainTable, write_kits
from converter_box import ConverterBox
from quarncora import QuarnCoraSim
from ris_controller import RisController, module_record

NUMBERS = [2**63 - 1, 2**63, -2**63 - 1, 10**30]
NUMBER_IDS = ["2**63-1", "2**63", "-2**63-1", "10**30"]
numbers = pytest.mark.parametrize("number", NUMBERS, ids=NUMBER_IDS)
VIA = pytest.mark.parametrize("via", ["driver", "facade"])


@dataclass
class Brio:
    driver: object
    svc: ORVCoreService
    sim: object

    def call(self, via, name, *args):
        if via == "driver":
            return getattr(self.driver, name)(*args)
        return getattr(self.svc, name)("SN1", *args)

    def lines(self):
        return [c.decode().rstrip("\r\n") for c in self.sim.received]


@pytest.fixture
def brio(instrument, files_dir):
    """The one-board beamformer in TX with its tables, twice over one simulator: a driver of
    its own, and one the facade initialised."""
    sim = instrument(beamformer)
    sim.values["tc_switch"] = 1
    GainTable(boards=1).write(files_dir)
    write_kits(files_dir, False, BRIO)
    link = _TCPConn(sim.host)
    assert link.initConnection()
    driver = DevQuarnBrio.QuarnBrio28A("SN1", sim.host, int(BRIO), link)
    assert driver._instanceInit().RetCode is RetCode.OK
    svc = ORVCoreService(working_root=str(files_dir.parent))
    assert svc.initDev("SN1", sim.host, BRIO).RetCode is RetCode.OK
    both = Brio(driver, svc, sim)
    for via in ("driver", "facade"):
        assert both.call(via, "setOperatingFreq", 28).RetCode is RetCode.OK
        assert both.call(via, "getTesselList").RetCode is RetCode.OK
        assert both.call(via, "selectTessel", "Kit4").RetCode is RetCode.OK
        assert both.call(via, "setRFMode", RFMode.TX).RetCode is RetCode.OK
    yield both
    svc.DeInitDev("SN1")


# The live line's values of the one IC: switches, phase steps, gain steps, COM step.
@VIA
@numbers
@pytest.mark.parametrize("name, args, place", [
    ("setChannelPhaseStep", lambda n: (1, n), 4),
    ("setChannelGainStep", lambda n: (1, n), 8),
    ("setComGainStep", lambda n: (n,), 12),
], ids=["phase step", "gain step", "com step"])
def test_a_raw_step_is_sent_whole(brio, via, number, name, args, place):
    assert brio.call(via, name, *args(number)).RetCode is RetCode.OK
    assert brio.sim.values["live"][0]["values"][place] == number


@VIA
@pytest.mark.parametrize("number", [2**63 - 1, 2**63, 10**30], ids=["2**63-1", "2**63", "10**30"])
def test_a_channel_past_the_device_is_reduced_exactly(brio, via, number, caplog):
    reduced = number % 4
    with caplog.at_level(logging.WARNING):
        assert brio.call(via, "switchChannel", number, True).RetCode is RetCode.OK
    assert f"Assign WRONG channel: {number} -> mod it -> {reduced}" in caplog.messages
    switches = [0, 0, 0, 0]
    switches[(reduced - 1) % 4] = 1
    assert brio.call(via, "getChannelSwitch", RFMode.TX).RetData == [switches]
    assert brio.sim.values["live"][0]["values"][:4] == switches


@VIA
@pytest.mark.parametrize("number", [2**63 - 1, 2**63, 10**30], ids=["2**63-1", "2**63", "10**30"])
def test_a_board_past_the_last_one_lands_past_the_chain(brio, via, number):
    # Board n's channel 1 is device channel 4(n-1)+1, past every IC: the first IC, channel 0.
    assert brio.call(via, "setChannelPhaseStep", 1, 9, number).RetCode is RetCode.OK
    assert brio.sim.values["live"][0]["values"][4] == 9


@pytest.mark.parametrize("name, args", [
    ("switchChannel", lambda n: (n, True)),
    ("setChannelGainStep", lambda n: (1, 3, n)),
], ids=["channel", "board"])
def test_a_number_far_below_the_device_fails_the_lookup(brio, name, args):
    start = len(brio.lines())
    with pytest.raises(IndexError, match="^list index out of range$"):
        getattr(brio.driver, name)(*args(-2**63 - 1))
    ret = getattr(brio.svc, name)("SN1", *args(-2**63 - 1))
    assert (ret.RetCode, ret.RetMsg) == (RetCode.ERROR, f"Exception from calling: {name}")
    assert brio.lines()[start:] == []


@numbers
def test_a_chain_number_fails_the_list_lookup_as_python_does(brio, number):
    index_fits = -2**63 <= number - 1 < 2**63
    text = "list index out of range" if index_fits else \
        "cannot fit 'int' into an index-sized integer"
    with pytest.raises(IndexError, match=f"^{text}$"):
        brio.driver.getChannelSwitch(RFMode.TX, chain=number)
    ret = brio.svc.getChannelSwitch("SN1", RFMode.TX, chain=number)
    assert (ret.RetCode, ret.RetMsg) == (RetCode.ERROR, "Exception from calling: getChannelSwitch")


@VIA
@numbers
@pytest.mark.parametrize("name, args, code, message", [
    ("setIcChannelGain", lambda n: (n, [0.0] * 4), RetCode.ERROR_BF_GAIN,
     "Invalid board number: {}"),
    ("setRFMode", lambda n: (n,), RetCode.ERROR_BF_RFMODE, "[Exception] Invalid RF mode: {}"),
    ("setBeamAngle", lambda n: (0, n, 0), RetCode.ERROR_BF_BEAM,
     "Set BeamAngle: Invalid theta: {}"),
], ids=["board", "rf mode", "theta"])
def test_a_refusal_prints_the_number_whole(brio, via, number, name, args, code, message):
    start = len(brio.lines())
    ret = brio.call(via, name, *args(number))
    assert (ret.RetCode, ret.RetMsg) == (code, message.format(number))
    assert [line for line in brio.lines()[start:] if not line.startswith("QUERY")] == []


def test_a_phase_grid_step_past_int64_is_refused_or_snaps_as_python_does(brio, caplog):
    with caplog.at_level(logging.WARNING):
        assert brio.driver._phaseDegShift(90, -2**63 - 1) == 0
    assert "Invalid step:-9223372036854775809" in caplog.messages
    assert brio.driver._phaseDegShift(270, 10**30) == 0


def dual_module(instrument, cls, dev_type, dialogue=None):
    sim = instrument(trillcell, dialogue)
    sim.values["mode"] = 1  # TX
    link = _TCPConn(sim.host)
    assert link.initConnection()
    driver = cls("TC1", sim.host, int(dev_type), link)
    assert driver._instanceInit().RetCode is RetCode.OK
    return sim, driver


@numbers
def test_the_dual_polarisation_module_takes_any_integer(instrument, files_dir, number):
    _, evb = dual_module(instrument, TrillCellEvb, QEXDevType.DEV_TRILLCELL_EVB)
    ret = evb.setIcComGain(POLARIZATION.HORIZON, number, 0)
    assert (ret.RetCode, ret.RetMsg) == (RetCode.ERROR_CMD_PARAM, f"Invalid board number: {number}")
    with pytest.raises(ValueError, match=f"^{number} is not a valid CellRFMode$"):
        evb.getOperatingConfig(number)

    sim, orbit = dual_module(instrument, TrillCellOrbit, QEXDevType.DEV_TRILLCELL_ORBIT,
                             trillcell.orbit_dialogue())
    assert orbit.setLOFreq(number).RetCode is RetCode.OK
    assert sim.values["last"]["PLO_FREQ_CTRL"] == str(number)
    ret = orbit.setPwrIC(number)
    assert (ret.RetCode, ret.RetMsg) == (
        RetCode.ERROR_CMD_PARAM, "Invalid pwr_ic number, please in range of 1 ~ 16")


@pytest.fixture
def quarncora(tmp_path, monkeypatch):
    """(facade, simulator) of the dual-polarisation beamformer "QC-1"."""
    monkeypatch.chdir(tmp_path)
    with QuarnCoraSim() as sim:
        svc = ORVCoreService()
        assert svc.initDev("QC-1", sim.host, QEXDevType.DEV_QUARNCORA).RetCode is RetCode.OK
        yield svc, sim
        svc.DeInitDev("QC-1")


@numbers
@pytest.mark.parametrize("name, args, code, message", [
    ("setLoFreq", lambda n: (n,), RetCode.ERROR_UD_FREQ,
     "Invalid frequency: {} (18000000 - 24000000)"),
    ("setRFFreq", lambda n: (n,), RetCode.ERROR_UD_FREQ,
     "Invalid frequency: {} (26000000 - 29000000)"),
    ("setRefSource", lambda n: (n,), RetCode.ERROR_INVALID_PARAMETER,
     "Invalid reference source value: {}. Valid values: [0, 1, 2]"),
    ("setRFMode", lambda n: (n,), RetCode.ERROR_INVALID_PARAMETER, "Invalid RF mode value: {}."),
    ("setAllBficEnable", lambda n: (1, n, True), RetCode.ERROR_INVALID_PARAMETER,
     "Invalid RF mode value: {}. Valid values: CellRFMode.TX (0), CellRFMode.RX (1)"),
], ids=["lo", "rf", "reference", "rf mode", "bfic rf mode"])
def test_the_dual_polarisation_beamformer_refuses_the_number_whole(quarncora, number, name, args,
                                                                   code, message):
    ret = getattr(quarncora[0], name)("QC-1", *args(number))
    assert (ret.RetCode, ret.RetMsg) == (code, message.format(number))


@pytest.fixture
def steered(quarncora):
    """steered(angle): the facade's answer to steering the dual-polarisation beamformer's
    horizontal TX chain to `angle`, and the lines the instrument was sent."""
    svc, sim = quarncora

    def steer(angle):
        start = len(sim.lines)
        ret = svc.setBeamAngle("QC-1", POLARIZATION_TYPE.POL_H, CellRFMode.TX, angle, 10)
        return ret.RetCode, ret.RetMsg, sim.lines[start:]
    return steer


@numbers
def test_a_steering_angle_is_refused_whole_or_taken_by_its_turn(steered, number):
    code, message, _ = steered(ThetaPhiAngle(number, 45))
    assert (code, message) == (
        RetCode.ERROR_BF_BEAM, f"Invalid theta angle: {number} (max theta=45.0 at phi=45)")
    assert steered(ThetaPhiAngle(20, number)) == steered(ThetaPhiAngle(20, number % 360))


@pytest.fixture
def surface(build):
    """The surface controller with module 1, on firmware that has the pattern memory."""
    with RisController(fw="0.1.0.6", modules={"1": module_record()}) as sim:
        yield build(sim)


@numbers
@pytest.mark.parametrize("name, args, code, message, logged", [
    ("selectPort", lambda n: (n,), RetCode.ERROR_INVALID_PARAMETER,
     "Invalid module number: {}.", "Invalid module number: {}."),
    ("setFindMe", lambda n: (True, n), RetCode.ERROR_INVALID_PARAMETER,
     "Invalid module number: {}.", "Invalid module number: {}."),
    ("clearMemoryPatterns", lambda n: (n,), RetCode.ERROR_INVALID_PARAMETER,
     "Invalid module number: {}.", "Invalid module number: {}."),
    ("setMemoryPointer", lambda n: (n,), RetCode.ERROR, "Invalid patterns index",
     "Invalid patterns index: {}"),
    ("getMemoryPatterns", lambda n: ([3, n],), RetCode.ERROR, "Invalid patterns index",
     "Invalid patterns index range: {}"),
    ("applyMemoryPatternToAnt", lambda n: (n,), RetCode.ERROR_INVALID_PARAMETER,
     "Invalid pattern index", None),
    ("setIPMode", lambda n: (n,), RetCode.ERROR_INVALID_PARAMETER, "Invalid IP mode: {}", None),
], ids=["port", "find me", "clear", "pointer", "read back", "apply", "ip mode"])
def test_the_surface_controller_refuses_the_number_whole(surface, caplog, number, name, args, code,
                                                         message, logged):
    with caplog.at_level(logging.ERROR):
        ret = getattr(surface, name)(*args(number))
    assert (ret.RetCode, ret.RetMsg) == (code, message.format(number))
    if logged:
        range_of = f"{min(3, number)} - {max(3, number)}"
        expected = logged.format(range_of if "range" in logged else number)
        assert expected in caplog.messages


@numbers
def test_the_converter_box_names_an_unknown_state_item_whole(clock, files_dir, number):
    with ConverterBox() as sim:
        link = _TCPConn(sim.host)
        assert link.initConnection()
        box = Ostrel("UDB-1", sim.host, int(QEXDevType.DEV_UD_00E), link)
        with pytest.raises(ValueError, match=f"^{number} is not a valid UDState$"):
            box.getUDState(number)
        link.closeConnection()


@numbers
def test_a_refused_rf_mode_logs_its_failure_with_the_number_whole(brio, number, caplog):
    with caplog.at_level(logging.ERROR):
        brio.driver.setRFMode(number)
    failures = [record.exc_info[1] for record in caplog.records if record.exc_info]
    assert [str(failure) for failure in failures] == [f"{number} is not a valid RFMode"]


@numbers
def test_the_converter_module_refuses_an_external_reference_frequency_past_its_list(udc, caplog,
                                                                                   number):
    with caplog.at_level(logging.INFO):
        ret = udc.setRefSource(UD_REF.EXTERNAL, number)
    assert (ret.RetCode, ret.RetMsg) == (
        RetCode.ERROR_FREQ_RANGE, "EXTERNAL reference source freq is not supported!")
    assert any(m.endswith(f": {number}kHz") for m in caplog.messages)


@numbers
def test_the_harmonic_windows_take_the_frequencies_whole(quarncora, number):
    svc = quarncora[0]
    # The IF at the centre of the LO/8 window (LO/8 is a float: the IF is its exact value); a
    # bandwidth of `number` widens every window past any IF, a negative one empties them all.
    cases = [((number, int(number / 8), 0), True),
             ((22000000, 6000000, number), number > -20000),
             ((22000000, number, 0), False)]
    for (lo, intermediate, bandwidth), hit in cases:
        ret = svc.checkHarmonic("QC-1", lo, intermediate, bandwidth)
        assert (ret.RetCode, ret.RetData) == (RetCode.OK, hit)
        if hit:
            diff = bandwidth + 20000
            assert ret.RetMsg == (f"Harmonic warning <LO:{lo},IF:{intermediate}> by IF range: "
                                  f"{(lo / 8 - diff, lo / 8 + diff)}")


@pytest.fixture
def fast_beams(tmp_path, monkeypatch):
    """The dual-polarisation beamformer "QC-1" on firmware with the pattern memory: its
    facade, and a driver of its own over a second link."""
    monkeypatch.chdir(tmp_path)
    with QuarnCoraSim(fw_version="1.0.0.2") as sim:
        svc = ORVCoreService()
        assert svc.initDev("QC-1", sim.host, QEXDevType.DEV_QUARNCORA).RetCode is RetCode.OK
        link = _TCPConn(sim.host)
        assert link.initConnection()
        driver = QuarnCora("QC-1", sim.host, int(QEXDevType.DEV_QUARNCORA), link)
        yield {"facade": lambda name, *args: getattr(svc, name)("QC-1", *args),
               "driver": lambda name, *args: getattr(driver, name)(*args)}
        link.closeConnection()
        svc.DeInitDev("QC-1")


@VIA
@numbers
@pytest.mark.parametrize("name, args, code, message", [
    ("getFastBeamPattern", lambda n: (n,), RetCode.ERROR_BF_BEAM, "Invalid FBS beam id: {}"),
    ("getFastBeamGain", lambda n: (RFMode.TX, n), RetCode.ERROR_BF_GAIN,
     "Invalid TDBS beam id: {}"),
    ("setFastBeamGain", lambda n: (RFMode.RX, n, True, 1, 1), RetCode.ERROR_BF_GAIN,
     "Invalid TDBS beam id: {}"),
    ("setFastBeamGain", lambda n: (RFMode.TX, 3, True, n, 1), RetCode.ERROR_BF_GAIN,
     "Com gain must be 0-5, got {real}"),  # the entry takes it as a float
    ("setFastBeamGain", lambda n: (RFMode.TX, 3, True, 1, n), RetCode.ERROR_BF_GAIN,
     "Element gain must be 0-5, got {}"),
    ("setFastBeamPatternThetaPhi", lambda n: (n, 28000000, 10, 20), RetCode.ERROR_BF_BEAM,
     "Invalid FBS beam id: {}"),
    ("setFastBeamPatternAzEl", lambda n: (n, 28000000, 10, 20), RetCode.ERROR_BF_BEAM,
     "Invalid FBS beam id: {}"),
    ("setFastBeamConfig", lambda n: ({"phase": {str(n): {"rf_mhz": 28000, "theta": 1, "phi": 2}},
                                      "tx_gain": {}, "rx_gain": {}},),
     RetCode.ERROR, "Failed to set FBS config for beam_id {0}: Invalid FBS beam id: {0}"),
    ("setFastBeamConfig", lambda n: ({"phase": {}, "rx_gain": {},
                                      "tx_gain": {n: {"enable": 1, "com": 1, "ele": 1}}},),
     RetCode.ERROR_BF_GAIN, "Invalid TDBS beam id: {}"),
], ids=["pattern", "gain", "set gain", "com gain", "element gain", "theta/phi", "az/el",
        "config phase", "config gain"])
def test_a_fast_beam_number_is_refused_whole(fast_beams, via, number, name, args, code, message):
    ret = fast_beams[via](name, *args(number))
    assert (ret.RetCode, ret.RetMsg) == (code, message.format(number, real=float(number)))


@numbers
def test_a_fast_beam_mode_past_the_modes_is_no_rf_mode(fast_beams, number):
    with pytest.raises(ValueError, match=f"^{number} is not a valid RFMode$"):
        fast_beams["driver"]("getFastBeamGain", number, 0)
    ret = fast_beams["facade"]("getFastBeamGain", number, 0)
    assert (ret.RetCode, ret.RetMsg) == (RetCode.ERROR, "Exception from calling: getFastBeamGain")


@numbers
def test_a_pattern_entry_keeps_its_config_id_whole(number):
    for kind in (QuarnCoraFBSPattern, QuarnCoraTDBSPattern):
        assert kind.create(number).config_id == number
        assert kind.create(float(number)).config_id == int(float(number))


@numbers
def test_a_pattern_table_refuses_a_record_id_whole(number):
    keeper = QuarnCoraLobeTableKeeper()
    record = keeper.serializeFBS(0).RetData
    ret = keeper.deserializeFBS(number, record)
    assert (ret.RetCode, ret.RetMsg) == (RetCode.ERROR_BF_PHASE, f"Invalid FBS beam id: {number}")
    ret = keeper.deserializeTDBS(RFMode.TX, number, keeper.serializeTDBS(RFMode.TX, 0).RetData)
    assert (ret.RetCode, ret.RetMsg) == (RetCode.ERROR_BF_GAIN, f"Invalid TDBS beam id: {number}")


@numbers
def test_the_slot_module_waits_for_its_reference_up_to_any_limit(instrument, files_dir, number,
                                                                  caplog):
    sim = instrument(slot_module)
    link = _TCPConn(sim.host)
    assert link.initConnection()
    marl = TrillCellMarl("TC9", sim.host, int(QEXDevType.DEV_TRILLCELL_MARL), link)
    sim.values["lo_script"] = [17] * 3 + [0] * 2
    start = len(sim.received)
    with caplog.at_level(logging.INFO):
        ret = marl.setRefSource(UD_REF.EXTERNAL, ext_ref_freq=number, timeout=number)
    assert f"Setting reference source to UD_REF.EXTERNAL: {number}kHz" in caplog.messages
    polls = [c for c in sim.received[start:] if c.startswith(b"GET_LO_STATUS")]
    if number > 0:  # no limit reached: the lock is confirmed
        assert (ret.RetCode, len(polls)) == (RetCode.OK, 5)
    else:
        assert (ret.RetCode, ret.RetMsg, len(polls)) == (
            RetCode.ERROR_REF_CHANGE, "Reference source changing timeout for 0.0s", 1)
    link.closeConnection()


@numbers
def test_a_stored_beam_goes_whole_and_its_chain_fails_the_list_lookup(brio, number):
    config = {"DISABLE": [[[0, 0, 0, 0]]], "PHASE": [[[0, 8, 16, 24]]],
              "GAIN": [[[2, 2, 2, 2]]], "COM_STEP": [[7]]}
    tx = DevQuarn._ICMode.TX
    start = len(brio.lines())
    ret = brio.driver._setChainConfig(tx, 0, number, [config])
    sent = [line for line in brio.lines()[start:] if not line.startswith("QUERY")]
    if number > 0:  # stored at index number // 2, two ids to a place
        assert ret.RetCode is RetCode.OK
        assert sent == [f"BEAM_PATTERN_STORE_TDBS_ 1,0,{number // 2},0,0,0,0,2,2,2,2,7",
                        f"BEAM_PATTERN_STORE_FBS_ 1,0,{number // 2},0,8,16,24"]
    else:
        assert (ret.RetCode, ret.RetMsg, sent) == (
            RetCode.ERROR_BF_BEAM, f"Invalid beam id: {number}", [])
    text = "list index out of range" if -2**63 <= number < 2**63 else \
        "cannot fit 'int' into an index-sized integer"
    with pytest.raises(IndexError, match=f"^{text}$"):
        brio.driver._setChainConfig(tx, number, 0, [config])


@numbers
@pytest.mark.parametrize("name, angles", [("_setThetaPhiBeam", (20, 45)), ("_setAzElBeam", (10, 5))])
def test_a_beam_offset_is_sent_whole(quarncora, number, name, angles):
    sim = quarncora[1]
    link = _TCPConn(sim.host)
    assert link.initConnection()
    driver = QuarnCora("QC-1", sim.host, int(QEXDevType.DEV_QUARNCORA), link)
    start = len(sim.lines)
    getattr(driver, name)(1, *angles, 5, number)
    (line,) = [line for line in sim.lines[start:] if line.startswith("SETBEAM")]
    assert line.endswith(f",{number}")
    link.closeConnection()
