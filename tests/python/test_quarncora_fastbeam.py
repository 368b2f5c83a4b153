"""Fast beam steering of the dual-polarisation beamformer through the facade against its
simulator: the firmware/FPGA gate, entry editing, the whole-table upload into the pattern
memory, the configuration dictionary, and web mode with the service pickled between
requests."""

import pickle
import subprocess
import sys
import textwrap

import pytest

from orvcore.ORVCoreService import ORVCoreService
from orvcore.QEXCommService import _TCPConn, _webConn
from orvcore.QEXPublic import RetCode, RFMode
from orvcore.QEXUtils import RetType
from orvcore.qexdev.DevQuarnCora import QuarnCora
from orvcore.qexdev.LobeTableKeeper import QuarnCoraLobeTableKeeper
from orvcore.qexdev.RapidSteerer import RapidSteerer
from orvcore.qexdev.device import Device, QEXDevType

from quarncora_fixtures import SN, QuarnCoraSim, driver_on

GUARD = (RetCode.ERROR_METHOD_NOT_SUPPORT,
         "External control is enabled. Operation is not supported while external control is "
         "active.")
DEFAULT_PHASE = "28000000000,0,0"
DEFAULT_GAIN = "1,13,13"


@pytest.fixture
def sim():
    with QuarnCoraSim(fw_version="1.0.0.2") as instrument:
        yield instrument


def code_msg(ret):
    return ret.RetCode, ret.RetMsg


def upload(phase=None, tx=None, rx=None):
    """The 324 lines of an upload; `phase`/`tx`/`rx` map a chunk to its entry fields."""
    def position(chunk, last):
        return 1 if chunk == 0 else 2 if chunk == last else 0

    lines = ["BEAM_PATTERN_STORE_EN 1", "BEAM_PATTERN_ERASE"]
    for k in range(256):
        fields = (phase or {}).get(k, DEFAULT_PHASE + "," + DEFAULT_PHASE)
        lines.append("BEAM_PATTERN_STORE_FBS_BEAM 0,%d,%d,%s" % (k, position(k, 255), fields))
    for code, chunks in ((1, tx or {}), (2, rx or {})):
        for k in range(32):
            fields = chunks.get(k, DEFAULT_GAIN + "," + DEFAULT_GAIN)
            lines.append("BEAM_PATTERN_STORE_TDBS_BEAM 0,%d,%d,%d,%s"
                         % (code, k, position(k, 31), fields))
    return lines + ["BEAM_PATTERN_STORE_EN 0", "BEAM_PATTERN_APPLY_BFIC"]


GATED = [
    ("getFastBeamGain", (RFMode.TX, 0)),
    ("getFastBeamPattern", (0,)),
    ("setFastBeamGain", (RFMode.TX, "x", True)),  # the gate answers before the conversion
    ("setFastBeamPatternThetaPhi", (0, 28000000, 10, 20)),
    ("setFastBeamPatternAzEl", (0, 28000000, 10, 20)),
    ("syncFastBeamConfig", ()),
    ("setFastBeamConfig", ({"phase": {}, "tx_gain": {}, "rx_gain": {}},)),
]


@pytest.mark.parametrize("firmware, fpga, expected, fpga_asked", [
    ("1.0.0.1", "0.2.4.4", (RetCode.ERROR_FW_NOT_SUPPORT,
                            "This FW ver: v1.0.0.1 not support this function, please upgrade to "
                            "v1.0.0.2 or later"), False),
    ("1.0.0.2", "0.2.4.3", (RetCode.ERROR_FW_NOT_SUPPORT,
                            "This FPGA ver: v0.2.4.3 not support this function, please upgrade "
                            "to v0.2.4.4 or later"), True),
])
def test_the_gate_refuses_old_firmware_or_fpga(svc, sim, firmware, fpga, expected, fpga_asked):
    sim.fw_version, sim.fpga_version = firmware, fpga
    svc.initDev(SN, sim.host, QEXDevType.DEV_QUARNCORA)
    sim.clear()
    for name, args in GATED:
        assert code_msg(getattr(svc, name)(SN, *args)) == expected, name
    assert set(sim.lines) == ({"GET_FPGA_VER"} if fpga_asked else set())
    assert svc.eraseFastBeamConfig(SN).RetCode is RetCode.OK
    assert svc.setFastParallelMode(SN, False).RetCode is RetCode.OK


def test_editing_entries_in_memory(svc, sim):
    fresh = svc.getFastBeamPattern(SN, 5).RetData
    assert (fresh.freq, tuple(fresh.theta_phi_deg), fresh.az_el_deg) == (28000000.0, (0, 0), None)
    assert svc.getFastBeamPattern(SN, 3.7).RetData.config_id == 3
    assert svc.getFastBeamGain(SN, 0, 3).RetData is svc.getFastBeamGain(SN, RFMode.TX, 3).RetData
    assert code_msg(svc.getFastBeamPattern(SN, 512)) == (RetCode.ERROR_BF_BEAM,
                                                         "Invalid FBS beam id: 512")
    assert code_msg(svc.getFastBeamGain(SN, RFMode.TX, 64)) == (RetCode.ERROR_BF_GAIN,
                                                                "Invalid TDBS beam id: 64")

    assert svc.setFastBeamGain(SN, RFMode.RX, 2, True, 1.9, 2).RetCode is RetCode.OK
    gain = svc.getFastBeamGain(SN, RFMode.RX, 2).RetData
    assert (gain.enable, gain.com_gain_db, gain.ele_gain_db) == (True, 1, 2)
    assert svc.setFastBeamGain(SN, RFMode.RX, 2, 1).RetCode is RetCode.OK
    assert (gain.com_gain_db, gain.ele_gain_db) == (0, 0)

    assert svc.setFastBeamPatternAzEl(SN, 7, 27000000.5, 30, -10).RetCode is RetCode.OK
    phase = svc.getFastBeamPattern(SN, 7).RetData
    assert (phase.freq, tuple(phase.az_el_deg), phase.theta_phi_deg) == (27000000.5, (30, -10),
                                                                         None)
    assert sim.lines == ["GET_FPGA_VER"]  # memory only; the FPGA reading is kept


@pytest.mark.parametrize("call, expected", [
    (("setFastBeamPatternThetaPhi", 0, 30000000, 10, 20),
     (RetCode.ERROR_BF_BEAM,
      "Invalid RF frequency: 30000000.0 kHz (valid range: 26000000-29000000 kHz)")),
    (("setFastBeamPatternThetaPhi", 0, 28000000, -5, 0),
     (RetCode.ERROR_BF_BEAM, "Invalid theta angle: -5.0 (max theta=60.0 at phi=0.0)")),
    (("setFastBeamPatternThetaPhi", 0, 28000000, 31, 90),
     (RetCode.ERROR_BF_BEAM, "Invalid theta angle: 31.0 (max theta=30.0 at phi=90.0)")),
    # A negative phi the limit accepts is still refused by the entry.
    (("setFastBeamPatternThetaPhi", 0, 28000000, 10, -90),
     (RetCode.ERROR_BF_BEAM, "Phi must be 0 to 360, got -90")),
    (("setFastBeamPatternAzEl", 0, 28000000, 61, 0),
     (RetCode.ERROR_BF_BEAM, "Azimuth must be -60 to 60, got 61")),
    (("setFastBeamGain", RFMode.TX, 0, True, 6, 0),
     (RetCode.ERROR_BF_GAIN, "Com gain must be 0-5, got 6.0")),
    (("setFastBeamPatternThetaPhi", "0", 28000000, 10, 20),
     (RetCode.ERROR, "Exception from calling: setFastBeamPatternThetaPhi")),
])
def test_entry_refusals(svc, sim, call, expected):
    name, *args = call
    assert code_msg(getattr(svc, name)(SN, *args)) == expected
    assert svc.getFastBeamPattern(SN, 0).RetData.freq == 28000000.0


def test_external_control_leaves_reading_only(svc, sim):
    assert svc.setFastParallelMode(SN, True).RetCode is RetCode.OK
    sim.clear()
    assert svc.getFastBeamGain(SN, RFMode.TX, 1).RetCode is RetCode.OK
    assert svc.getFastBeamPattern(SN, 1).RetCode is RetCode.OK
    for name, args in GATED[2:]:
        if name == "setFastBeamGain":
            args = (RFMode.TX, 1, True, 2, 2)
        assert code_msg(getattr(svc, name)(SN, *args)) == GUARD, name
    assert svc.getFastBeamGain(SN, RFMode.TX, 1).RetData.com_gain_db == 0
    assert "BEAM_PATTERN_ERASE" not in sim.lines and "BEAM_PATTERN_STORE_EN 1" not in sim.lines


# -- upload --------------------------------------------------------------------------------

def test_an_untouched_sync_writes_every_default_entry(svc, sim):
    svc.getFastBeamPattern(SN, 0)  # reads the FPGA version once
    sim.clear()
    assert svc.syncFastBeamConfig(SN).RetCode is RetCode.OK
    assert sim.lines == upload()
    assert len(sim.lines) == 324
    assert sim.applied == 1 and not sim.pattern_open


def test_stored_fields_are_cut_and_gains_rounded_to_even(svc, sim):
    assert svc.setFastBeamPatternThetaPhi(SN, 3, 27000000.5, 10.9, 359.7).RetCode is RetCode.OK
    assert svc.setFastBeamGain(SN, RFMode.RX, 62, False, 4.25, 3.75).RetCode is RetCode.OK
    svc.getFastBeamGain(SN, RFMode.RX, 62).RetData.com_gain_db = 4.25  # the entry takes quarters
    svc.getFastBeamGain(SN, RFMode.RX, 62).RetData.ele_gain_db = 3.75
    sim.clear()
    assert svc.syncFastBeamConfig(SN).RetCode is RetCode.OK
    assert sim.lines == upload(phase={1: DEFAULT_PHASE + ",27000000500,10,359"},
                               rx={31: "1,4,6," + DEFAULT_GAIN})
    assert sim.fbs_memory[3] == (27000000500, 10, 359)


def test_a_refused_store_still_closes_and_applies(svc, sim):
    svc.getFastBeamPattern(SN, 0)
    sim.clear()
    sim.fail_store_at = 3
    got = svc.syncFastBeamConfig(SN)
    assert got.RetCode is RetCode.ERROR_SEND_CMD
    assert sim.lines == upload()[:5] + ["BEAM_PATTERN_STORE_EN 0", "BEAM_PATTERN_APPLY_BFIC"]
    assert sim.applied == 1


def test_the_halves_of_the_upload_send_store_lines_only(sim, clock):
    driver, link = driver_on(sim)
    try:
        sim.clear()
        # Storing is closed, so the simulator refuses the very first store.
        assert driver._syncFastBeamGain().RetCode is RetCode.ERROR_SEND_CMD
        sim.pattern_open = True
        assert driver._syncFastBeamPattern().RetCode is RetCode.OK
        assert sim.lines == [upload()[258]] + upload()[2:258]
    finally:
        link.closeConnection()


# -- configuration dictionary ----------------------------------------------------------------

EXAMPLE = {"phase": {"1": {"rf_mhz": 27000, "az": 30, "el": -10}},
           "tx_gain": {"0": {"enable": 1, "com": 1, "ele": 2}}, "rx_gain": {}}


def test_the_example_configuration_end_to_end(sim, clock, tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    service = ORVCoreService()
    assert service.initDev(SN, sim.host, QEXDevType.DEV_QUARNCORA).RetCode is RetCode.OK
    sim.clear()
    assert service.setFastBeamConfig(SN, EXAMPLE).RetCode is RetCode.OK
    expected = upload(phase={0: DEFAULT_PHASE + ",27000000000,31,340"},
                      tx={0: "0,11,9," + DEFAULT_GAIN})
    assert sim.lines == ["GET_FPGA_VER"] + expected
    # The instrument's memory holds what the driver's tables hold.
    driver, link = driver_on(sim)
    convert = driver._convert_azel_to_thetaphi
    link.closeConnection()
    for beam_id in range(512):
        entry = service.getFastBeamPattern(SN, beam_id).RetData
        theta, phi = entry.theta_phi_deg or convert(*entry.az_el_deg)
        assert sim.fbs_memory[beam_id] == (int(entry.freq * 1000), int(theta), int(phi))
    for code, mode in ((1, RFMode.TX), (2, RFMode.RX)):
        for beam_id in range(64):
            gain = service.getFastBeamGain(SN, mode, beam_id).RetData
            assert sim.tdbs_memory[code][beam_id][0] == (0 if gain.enable else 1)
    assert sim.tdbs_memory[1][0] == (0, 11, 9)

    assert service.setFastParallelMode(SN, True).RetCode is RetCode.OK
    sim.clear()
    assert code_msg(service.syncFastBeamConfig(SN)) == GUARD
    assert sim.lines == []
    service.DeInitDev(SN)


@pytest.mark.parametrize("config, expected", [
    ([1], (RetCode.ERROR_INVALID_PARAMETER, "FBS config must be a dict")),
    ({"phase": {}, "tx_gain": {"0": {"enable": 1, "com": 1, "ele": 2}}},
     (RetCode.ERROR_INVALID_PARAMETER, "FBS config must contain rx_gain.")),
    ({"phase": {"0": {"rf_mhz": 27000, "theta": 1, "phi": 2},
                "600": {"rf_mhz": 27000, "az": 30, "el": -10}}, "tx_gain": {}, "rx_gain": {}},
     (RetCode.ERROR, "Failed to set FBS config for beam_id 600: Invalid FBS beam id: 600")),
    ({"phase": {"0": {"rf_mhz": "abc", "theta": 1, "phi": 2}}, "tx_gain": {}, "rx_gain": {}},
     (RetCode.ERROR_INVALID_PARAMETER,
      "Invalid RF frequency for beam_id 0: abc. Must be a number.")),
    ({"phase": {"2": {"theta": 1, "phi": 2}}, "tx_gain": {}, "rx_gain": {}},
     (RetCode.ERROR_INVALID_PARAMETER,
      "Invalid RF frequency for beam_id 2: None. Must be a number.")),
    ({"phase": {"2": {"rf_mhz": 27000}}, "tx_gain": {}, "rx_gain": {}},
     (RetCode.ERROR_INVALID_PARAMETER, "Invalid FBS config for beam_id 2: {'rf_mhz': 27000}")),
    ({"phase": {"4": {"rf_mhz": 27000, "theta": 10, "az": 3}}, "tx_gain": {}, "rx_gain": {}},
     (RetCode.ERROR_INVALID_PARAMETER,
      "Invalid FBS config for beam_id 4: {'rf_mhz': 27000, 'theta': 10, 'az': 3}")),
    ({"phase": None, "tx_gain": {1: {"enable": 1, "com": 1}}, "rx_gain": {}},
     (RetCode.ERROR_INVALID_PARAMETER,
      "Invalid TDBS config for rf_mode TX, beam_id 1: {'enable': 1, 'com': 1}. Must include "
      "'enable', 'com', and 'ele' keys.")),
    ({"phase": {}, "tx_gain": {}, "rx_gain": {"70": {"enable": 1, "com": 1, "ele": 1}}},
     (RetCode.ERROR_BF_GAIN, "Invalid TDBS beam id: 70")),
])
def test_configuration_refusals_upload_nothing(svc, sim, config, expected):
    svc.getFastBeamPattern(SN, 0)
    sim.clear()
    assert code_msg(svc.setFastBeamConfig(SN, config)) == expected
    assert "BEAM_PATTERN_ERASE" not in sim.lines


def test_configuration_items_apply_in_order_before_the_upload(svc, sim):
    config = {"rx_gain": {"0": {"enable": 0, "com": 2.7, "ele": 0}},
              "tx_gain": {0.9: {"enable": True, "com": 5, "ele": 5}},
              "phase": {"0": {"rf_mhz": "28000", "theta": 10, "phi": 20, "az": 1, "el": 1}}}
    assert svc.setFastBeamConfig(SN, config).RetCode is RetCode.OK
    phase = svc.getFastBeamPattern(SN, 0).RetData
    assert (phase.freq, tuple(phase.theta_phi_deg)) == (28000000.0, (10, 20))
    rx = svc.getFastBeamGain(SN, RFMode.RX, 0).RetData
    assert (rx.enable, rx.com_gain_db) == (False, 2)
    assert sim.tdbs_memory[1][0] == (0, 3, 3) and sim.tdbs_memory[2][0] == (1, 9, 13)


# -- web mode ------------------------------------------------------------------------------

class SimulatorHost:
    """A web host answering as the simulator does, recording what it is handed."""

    def __init__(self):
        self.payloads = []

    def __call__(self, sn, payload, rsp_type):
        self.payloads.append(payload)
        replies = {"QUERY_FW_VERSION": "1.0.0.2", "GET_FPGA_VER": "0.2.4.4", "ExtCtrl_EN?": "0"}
        return RetType(data=replies.get(payload.strip(), "OK"))


def test_web_mode_getters_sync_and_a_pickled_service(clock, tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    host = SimulatorHost()
    service = ORVCoreService(web_callback=host, web_client_id="client-1")
    assert service.initDev(SN, "unused", QEXDevType.DEV_QUARNCORA).RetCode is RetCode.OK
    assert service.getFastBeamPattern(SN, 5).RetData == {'config_id': 5, 'freq': 28000000.0,
                                                         'theta': 0, 'phi': 0}
    assert service.getFastBeamGain(SN, RFMode.TX, 1).RetData == {
        'config_id': 1, 'enable': False, 'ele_gain_db': 0, 'com_gain_db': 0.0}
    assert service.setFastBeamPatternAzEl(SN, 1, 27000000.0, 30, -10).RetCode is RetCode.OK

    restored = pickle.loads(pickle.dumps(service))
    again = SimulatorHost()
    restored._setWebCallback(again)
    assert restored.syncFastBeamConfig(SN).RetCode is RetCode.OK
    expected = upload(phase={0: DEFAULT_PHASE + ",27000000000,31,340"})
    # The restored driver reads the FPGA version again: the reading is not part of the state.
    assert again.payloads == ["GET_FPGA_VER\r\n"] + [line + "\r\n" for line in expected]
    assert restored.getFastBeamPattern(SN, 1).RetData == {'config_id': 1, 'freq': 27000000.0,
                                                          'az': 30, 'el': -10}


def test_the_keeper_is_made_once_in_the_drivers_web_mode(sim, clock):
    driver, link = driver_on(sim)
    try:
        keeper = driver.beam_pattern_mgr
        assert keeper is driver.beam_pattern_mgr and keeper._is_web_mode is False
        assert driver._create_beam_pattern_mgr() is not keeper
    finally:
        link.closeConnection()
    web = QuarnCora(SN, "unused", 16, _webConn(SN, SimulatorHost(), "client-1"))
    assert web.beam_pattern_mgr._is_web_mode is True


# -- the controller mixin as a base -----------------------------------------------------------

class MixinSync(QuarnCora):
    """Takes the mixin's plain write (a reboot inside the procedure) over the driver's upload."""

    def syncFastBeamConfig(self):
        return RapidSteerer.syncFastBeamConfig(self)

    def _reboot(self):
        return RetType(data="rebooted")


class OwnTables(QuarnCora):
    """Makes its tables itself, with one gain entry already set."""

    def _create_beam_pattern_mgr(self):
        keeper = QuarnCoraLobeTableKeeper()
        keeper.setTDBSBeamPattern(RFMode.TX, 0, com_gain_db=3)
        return keeper


def test_the_driver_is_a_rapid_steerer_whose_field_holds_the_keeper(sim, clock):
    assert QuarnCora.__bases__ == (Device, RapidSteerer)
    assert QuarnCora.__mro__[-2:] == (RapidSteerer, object)
    for first_use in (lambda d: d.beam_pattern_mgr,
                      lambda d: RapidSteerer.beam_pattern_mgr.fget(d)):
        driver, link = driver_on(sim)
        try:
            assert isinstance(driver, RapidSteerer) and driver._beam_pattern_mgr is None
            keeper = first_use(driver)
            assert driver._beam_pattern_mgr is keeper and driver.beam_pattern_mgr is keeper
            assert RapidSteerer.beam_pattern_mgr.fget(driver) is keeper
        finally:
            link.closeConnection()


# Run in a process of its own: the fault this guards against took the interpreter down.
SUBCLASS_WITH_SLOTS = """
    import copy, gc, pickle
    from orvcore.QEXCommService import _webConn
    from orvcore.QEXUtils import RetType
    from orvcore.qexdev.DevQuarnCora import QuarnCora

    def host(sn, payload, rsp_type):
        return RetType(data={"ExtCtrl_EN?\\r\\n": "0"}.get(payload, "1.0.0"))

    class Tagged(QuarnCora):
        __slots__ = ("tag",)

    driver = Tagged("QC-0001", "unused", 16, _webConn("QC-0001", host, "c1"))
    driver.tag = [driver]
    assert not hasattr(driver, "missing") and not hasattr(driver, "__dict__")
    gc.collect()
    for made in (pickle.loads(pickle.dumps(driver, 2)), copy.deepcopy(driver)):
        assert type(made) is Tagged and made.tag[0] is made
    assert driver.getLoFreq().RetCode.name == "OK"
    print("whole")
"""


def test_a_subclass_with_slots_lives_through_the_collector_and_copies():
    run = subprocess.run([sys.executable, "-c", textwrap.dedent(SUBCLASS_WITH_SLOTS)],
                         capture_output=True, text=True, timeout=60)
    assert (run.returncode, run.stdout) == (0, "whole\n"), run.stderr[-2000:]


def test_python_subclasses_reach_the_mixin_and_their_own_factory(sim, clock):
    link = _TCPConn(sim.host)
    assert link.initConnection()
    try:
        driver = MixinSync(SN, sim.host, int(QEXDevType.DEV_QUARNCORA), link)
        sim.clear()
        assert driver.syncFastBeamConfig().RetData == "rebooted"
        assert sim.lines == ["BEAM_PATTERN_STORE_EN 1", "BEAM_PATTERN_ERASE",
                             "BEAM_PATTERN_STORE_EN 0", "BEAM_PATTERN_APPLY_BFIC"]
        own = OwnTables(SN, sim.host, int(QEXDevType.DEV_QUARNCORA), link)
        assert own.getFastBeamGain(RFMode.TX, 0).RetData.com_gain_db == 3
        assert own._beam_pattern_mgr is own.beam_pattern_mgr
    finally:
        link.closeConnection()
