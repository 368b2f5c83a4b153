"""Beamformer gains and phases in user units over the simulated instrument: device control
(the COM-step search on the calibration table and the chain line it leads to), the per-channel
and per-IC setters with their reset after a failed apply, and the read-back of what is stored.

Drivers are built directly over the simulator and prepared the way the facade and the kit
selection would: `_instanceInit()`, `_loadCalibrationTable(True)`, the kit manager's
`_selectTessel`."""

import logging

import pytest

from orvcore.QEXPublic import RetCode, RFMode
from orvcore.QEXUtils import RetType
from orvcore.qexdev import DevQuarn, DevQuarnBrio

from beamformer_support import (CHECK_REFUSED, KIT_OFFSETS, GainTable, expected_live,  # noqa: F401
                                make, own_check, sent_since, sim)

TX = DevQuarn._ICMode.TX
MIN_COMDATA = "DevCtrl: Failed to find min COMdata in cali table"
NO_COMSTEP = "DevCtrl: Failed to find matched COMSTEPDR in cali table"


def config(gains, phases=(0, 0, 0, 0), chains=1):
    """One user-unit configuration of `chains` chains of one IC."""
    return {"DISABLE": [[[0] * 4]] * chains, "PHASE": [[list(phases)]] * chains,
            "GAIN": [[list(gains)]] * chains, "COM_STEP": [[0]] * chains}


# ---- device control -----------------------------------------------------------------------------

def test_device_control_takes_the_lowest_scoring_com_step(make, sim):
    # COM_2 scores 4 * (0.5 + 0.1 * 2.0) = 2.8, COM_5 4 * (0.25 + 0.1 * 1.0) = 1.4.
    table = GainTable(diffs={2: (0.5, 2.0), 5: (0.25, 1.0)})
    d, _ = make(table)
    before_ui = d._ui_config
    start = len(sim.received)
    assert d._setDeviceControl(TX).RetCode is RetCode.OK
    live = expected_live(table, [-5.0] * 4, [0] * 4, 5)
    assert sent_since(sim, start) == ["MODULE_CTRL_ 1,1,0," + ",".join(map(str, live))]
    tx = d._dev_config["TX"]
    assert tx["COM_STEP"] == [[5]] and tx["PHASE"][0][0] == live[4:8]
    assert d._ui_config == before_ui


@pytest.mark.parametrize("table, gains, message", [
    (GainTable(), [-5.0] * 4, None),  # equal scores: COM_2, listed first, stays chosen
    (GainTable(steps=(2,), diffs={2: (25.0, 0.0)}), [-5.0] * 4, MIN_COMDATA),  # exactly 100
    (GainTable(steps=(2,)), [-4.0] * 4, MIN_COMDATA),  # no record for -4 dB at all
    (GainTable(steps=(2,)), [-5.0, -5.0, -5.0, -4.0], MIN_COMDATA),  # one channel missing
    (GainTable(), [-20.0] * 4, NO_COMSTEP),
    (GainTable(channels=3), [-5.0] * 4, "Channel count:3 not match with calibration table:4"),
], ids=["tie", "score-100", "empty-records", "missing-record", "no-step", "channel-count"])
def test_device_control_edges(make, sim, table, gains, message):
    if table.channels == 3:
        # A table made for three channels per IC under a driver that walks four.
        d, _ = make(table, kit=False, prepare=lambda d: setattr(d, "_num_channel_per_ic", 3))
        d._num_channel_per_ic = 4
    else:
        d, _ = make(table)
    before = d._dev_config
    start = len(sim.received)
    ret = d._setDeviceControl(TX, 0, [config(gains)])
    if message is None:
        assert ret.RetCode is RetCode.OK
        assert d._dev_config["TX"]["COM_STEP"] == [[2]]
        return
    assert (ret.RetCode, ret.RetMsg) == (RetCode.ERROR_BF_BEAM, message)
    assert sent_since(sim, start) == [] and d._dev_config == before


def test_device_control_on_two_chains_stops_at_the_failing_chain(make, sim):
    def two_chains(d):
        d._chain_ic_map = [2, 2]
        d._ic_order = [1, 0]
    d, table = make(alto=True, prepare=two_chains)
    sim.values["chain_errors"][1] = 4
    ret = d._setDeviceControl(TX)
    assert ret.RetCode is RetCode.ERROR_BF_BEAM
    assert list(sim.values["live"]) == [0]
    # Chain 0 is stored; chain 1 uses the same kit and calibration offsets, counted afresh.
    chain0 = sim.values["live"][0]["values"]
    assert sim.values["last"]["MODULE_CTRL_"] == "MODULE_CTRL_ 2,1,1," + ",".join(map(str, chain0))
    # Line order follows _ic_order [1, 0]: position 1 (calibration board 2) first.
    assert chain0 == (expected_live(table, [-5.0] * 4, [0] * 4, 2, board=2)
                      + expected_live(table, [-5.0] * 4, [0] * 4, 2, board=1))
    assert d._dev_config["TX"]["COM_STEP"][0] == [2, 2]


def test_device_control_after_a_change_sends_what_a_fresh_driver_sends(make, sim):
    # Drivers of different shapes take turns, and one gets a new table: what one call worked
    # in must not reach the next.
    alto, _ = make(alto=True)
    brio, _ = make()

    def line(d):
        assert d._setDeviceControl(TX, 0, [config([-5.0] * 4, (0, 90, 180, 270))] if d is brio
                                   else None).RetCode is RetCode.OK
        return sim.values["last"]["MODULE_CTRL_"]

    first_alto, first_brio = line(alto), line(brio)
    assert (line(alto), line(brio)) == (first_alto, first_brio)

    changed = GainTable(boards=4, diffs={2: (0.5, 2.0), 5: (0.25, 1.0)})
    fresh, _ = make(changed, alto=True)
    assert alto._loadCalibrationTable(True).RetCode is RetCode.OK
    assert line(alto) == line(fresh) != first_alto
    assert alto._dev_config == fresh._dev_config


def test_beam_memory_and_given_configurations_leave_the_callers_values(make, sim):
    d, table = make()
    before = d._dev_config
    configs = [config([-5.0] * 4, (0, 90, 180, 270)), config([-3.5] * 4)]
    kept = [dict(c) for c in configs]
    start = len(sim.received)
    assert d._setDeviceControl(TX, 3, configs).RetCode is RetCode.OK
    assert [c.split(" ")[0] for c in sent_since(sim, start)] == [
        "BEAM_PATTERN_STORE_TDBS_", "BEAM_PATTERN_STORE_FBS_"]
    assert configs == kept and d._dev_config == before
    sim.values["errors"]["BEAM_PATTERN_STORE_TDBS_"] = 2
    assert d._setDeviceControl(TX, 3, configs).RetCode is RetCode.ERROR_BF_BEAM
    assert d._dev_config == before

    assert d._setDeviceControl(TX, 0, configs[::-1]).RetCode is RetCode.OK
    assert d._dev_config["TX"]["GAIN"][0][0] == expected_live(table, [-3.5] * 4, [0] * 4, 2)[8:12]


def test_device_control_without_kit_chains_or_configurations(make, sim, caplog):
    d, table = make(kit=False)
    caplog.set_level(logging.INFO)
    assert d._setDeviceControl(TX).RetCode is RetCode.OK
    assert "Skip Tessel table -> phiA mode" in [r.getMessage() for r in caplog.records]
    assert sim.values["live"][0]["values"] == expected_live(table, [-5.0] * 4, [0] * 4, 2,
                                                            kit=(0, 0, 0, 0))
    empty = d._setDeviceControl(TX, 0, [])
    assert (empty.RetCode, empty.RetMsg) == (RetCode.ERROR_BF_BEAM,
                                             "DevCtrl: config count is empty")
    d._chain_ic_map = []
    start = len(sim.received)
    assert d._setDeviceControl(TX).RetCode is RetCode.OK
    assert sent_since(sim, start) == []
    unknown = d._setDeviceControl(TX, 2)  # a beam id needs its configurations
    assert (unknown.RetCode, unknown.RetMsg) == (RetCode.ERROR_BF_BEAM,
                                                 "Unknown exception at DevCtrl")


# ---- channel gain and phase ---------------------------------------------------------------------

def test_one_channel_is_stored_checked_and_applied(make, sim):
    d, table = make()
    ret = d.setChannelGainPhase(2, -3.5, 285, board=1)
    assert ret.RetCode is RetCode.OK
    tx = d._ui_config["TX"]
    assert tx["GAIN"] == [[[-5.0, -3.5, -5.0, -5.0]]] and tx["PHASE"] == [[[0, 285, 0, 0]]]
    assert sim.values["live"][0]["values"] == expected_live(table, [-5.0, -3.5, -5.0, -5.0],
                                                            [0, 285, 0, 0], 2)
    refused = d.setChannelGainPhase(3, 20.0, 0)  # spread far beyond the element limit
    assert refused.RetCode is RetCode.ERROR_BF_GAIN
    assert d._ui_config["TX"]["GAIN"][0][0][2] == 20.0  # stored, not sent


def test_every_channel_takes_values_from_the_callers_lists(make, sim):
    d, _ = make(alto=True)
    gains, phases = [-5.0] * 8 + [-3.5] * 8, list(range(0, 80, 5))
    assert d.setChannelGainPhase(0, gains, phases).RetCode is RetCode.OK
    assert gains == [] and phases == []
    tx = d._ui_config["TX"]
    assert tx["GAIN"][0] == [[-5.0] * 4] * 2 + [[-3.5] * 4] * 2
    assert tx["PHASE"][0][3] == [60, 65, 70, 75]

    start = len(sim.received)
    short_gains, short_phases = [-3.5] * 15, [90] * 15
    with pytest.raises(IndexError):
        d.setChannelGainPhase(0, short_gains, short_phases)
    assert short_gains == [] and short_phases == []
    assert d._ui_config["TX"]["GAIN"][0][3] == [-3.5, -3.5, -3.5, -3.5]
    assert d._ui_config["TX"]["PHASE"][0][3] == [90, 90, 90, 75]

    # Each IC is checked as soon as its four values are in: IC 2 fails, IC 3 keeps its own.
    bad = [-5.0] * 8 + [-5.0, -5.0, -5.0, 30.0] + [-6.0] * 4
    ret = d.setChannelGainPhase(0, bad, [0] * 16)
    assert ret.RetCode is RetCode.ERROR_BF_GAIN
    assert bad == [-6.0] * 4
    assert d._ui_config["TX"]["GAIN"][0][2:] == [[-5.0, -5.0, -5.0, 30.0], [-3.5] * 4]
    assert sent_since(sim, start) == []


def test_stored_only_settings_go_out_with_the_next_apply(make, sim):
    d, table = make()
    start = len(sim.received)
    ret = d.setChannelGainPhase(1, -3.5, 90, applySetting=False)
    assert (ret.RetCode, ret.RetMsg, ret.RetData) == (RetCode.OK, None, None)
    assert sent_since(sim, start) == []
    assert d.setChannelGainPhase(4, -3.5, 180).RetCode is RetCode.OK
    assert sim.values["live"][0]["values"] == expected_live(table, [-3.5, -5.0, -5.0, -3.5],
                                                            [90, 0, 0, 180], 2)


def test_a_failed_apply_resets_what_the_call_wrote(make, sim):
    d, _ = make(alto=True)
    assert d.setRFMode(RFMode.RX).RetCode is RetCode.OK
    sim.values["errors"]["MODULE_CTRL_"] = 1
    ret = d.setChannelGainPhase(5, -5.0, 90)
    assert ret.RetCode is RetCode.ERROR_BF_BEAM
    rx = d._ui_config["RX"]
    assert rx["GAIN"][0][1] == [-6.0] * 4 and rx["PHASE"][0][1] == [0] * 4

    gains = [-5.0] * 16
    assert d.setChannelGainPhase(0, gains, [45] * 16).RetCode is RetCode.ERROR_BF_BEAM
    assert d._ui_config["RX"]["GAIN"][0] == [[-6.0] * 4] * 4
    assert d._ui_config["RX"]["PHASE"][0] == [[0] * 4] * 4


# ---- IC gain ------------------------------------------------------------------------------------

def test_ic_gain_with_a_common_gain(make, sim, caplog):
    d, table = make()
    caplog.set_level(logging.DEBUG)
    assert d.setIcChannelGain(1, [1, 2, 3, 4], 2.5).RetCode is RetCode.OK
    values = [3.5, 4.5, 5.5, 6.5]
    assert d._ui_config["TX"]["GAIN"] == [[values]]
    lines = [r.getMessage() for r in caplog.records]
    assert {"Ori   channel gain: [1, 2, 3, 4] + 2.500000",
            "Final channel gain: [3.5, 4.5, 5.5, 6.5]",
            "[NONE] Set IC Gain:[3.5, 4.5, 5.5, 6.5] into config['TX']['GAIN'][0][0]"} <= set(lines)
    assert sim.values["live"][0]["values"] == expected_live(table, values, [0] * 4, 2)

    refused = d.setIcChannelGain(1, [1, 2, 3, 4], 2.3)
    assert (refused.RetCode, refused.RetMsg) == (
        RetCode.ERROR_BF_GAIN, "Board_1: common_gain:2.3 must be multiples of 0.5 db!")
    assert d._ui_config["TX"]["GAIN"] == [[values]]

    sim.values["errors"]["MODULE_CTRL_"] = 1
    assert d.setIcChannelGain(1, [-5.0, -5, -3.5, -3.5]).RetCode is RetCode.ERROR_BF_BEAM
    assert d._ui_config["TX"]["GAIN"] == [[[-5.0] * 4]]  # the top of TX's [-10, -5]


@pytest.mark.parametrize("gains", [(-5.0,) * 4, (99.0,) * 4, None, -5.0])
def test_the_ic_gain_check_takes_exactly_a_list(make, caplog, gains):
    d, _ = make()
    accepted = [-5.0] * 4
    assert d._checkIcChannelGain(RFMode.TX, 0, accepted).RetData is accepted
    caplog.set_level(logging.DEBUG)
    caplog.clear()
    with pytest.raises(TypeError, match="gain must be a list"):
        d._checkIcChannelGain(RFMode.TX, 0, gains)
    assert caplog.records == []  # refused before any range was looked at


@pytest.mark.parametrize("board, ch_gain, common, message", [
    (0, [[-5.0] * 4] * 3, None, "The length of board list should be 4 not 3"),
    (0, [[-5.0] * 4] * 4, 3.0, "Invalid common_gain type! Please pass list type for all boards."),
    (0, [[1, 2, 3, 4]] * 4, [2.5] * 3, "The length of common gain list should be 4 not 3"),
    (0, [[1, 2, 3, 4]] * 4, [], "The length of common gain list should be 4 not 0"),
    (5, [-5.0] * 4, None, "Invalid board number: 5"),
    (-1, [-5.0] * 4, None, "Invalid board number: -1"),
    (2, [-5.0] * 5, None, "The length of channel gain list should be 4 not 5"),
])
def test_ic_gain_refusals_leave_the_tree(make, sim, board, ch_gain, common, message):
    d, _ = make(alto=True)
    before = d._ui_config
    start = len(sim.received)
    ret = d.setIcChannelGain(board, ch_gain, common)
    assert (ret.RetCode, ret.RetMsg) == (RetCode.ERROR_BF_GAIN, message)
    assert d._ui_config == before and sent_since(sim, start) == []


def test_all_boards_keep_the_boards_written_before_a_refusal(make, sim):
    d, _ = make(alto=True)
    ret = d.setIcChannelGain(0, [[-4, -4, -4, -4], [-3.5] * 4, [-5.0] * 3, [-5.0] * 4])
    assert ret.RetMsg == "The length of channel gain list should be 4 not 3"
    assert d._ui_config["TX"]["GAIN"][0][:2] == [[-4, -4, -4, -4], [-3.5] * 4]

    ret = d.setIcChannelGain(0, [[0, 0.5, 1, 1]] * 4, [2.5, 3.0, 2.5, 3.0], applySetting=False)
    assert ret.RetCode is RetCode.OK
    assert d._ui_config["TX"]["GAIN"][0] == [[2.5, 3.0, 3.5, 3.5], [3.0, 3.5, 4.0, 4.0]] * 2


# ---- a subclass's own IC mode -------------------------------------------------------------------

class OwnICMode(DevQuarnBrio.QuarnBrio28A):
    """Answers `answer` for the IC mode, recording the arguments it was asked with."""

    answer = DevQuarn._ICMode.RX

    def _getICRFMode(self, *args):
        self.asked = getattr(self, "asked", []) + [args]
        return self.answer


REFUSED = RetType(RetCode.ERROR_SEND_CMD, "no mode from the subclass")


@pytest.mark.parametrize("setting, asked", [
    (lambda d: d.setChannelGainPhase(2, -3.5, 285, board=1), (RFMode.TX,)),
    (lambda d: d.setBeamAngle(-5.0, 10, 0), (RFMode.TX,)),
    (lambda d: d.switchChannel(2, True, 1), ()),
], ids=["setChannelGainPhase", "setBeamAngle", "switchChannel"])
def test_the_setters_apply_the_ic_mode_of_the_subclass(make, sim, setting, asked):
    d, _ = make(cls=OwnICMode)  # the driver is in TX; the subclass answers RX
    assert setting(d).RetCode is RetCode.OK
    assert d.asked == [asked]
    assert sim.values["live"][0]["mode"] == 2  # RX; the TX of the driver is 1

    d.asked, d.answer = [], REFUSED
    start = len(sim.received)
    ret = setting(d)
    assert (ret.RetCode, ret.RetMsg) == (REFUSED.RetCode, REFUSED.RetMsg)
    assert d.asked == [asked]
    assert sent_since(sim, start) == []


# ---- a subclass's own checks --------------------------------------------------------------------

def steer(d):
    return d.setBeamAngle(-5.0, 10, 0)


# The check each setting asks of the driver object, and the arguments it is asked with.
OWN_CHECKS = [
    ("_checkBeam", steer, [(RFMode.TX, -5.0, 10, 0, None)]),
    ("_checkDR", steer, [(RFMode.TX, -5.0, None)]),
    ("_checkIcChannelGain", lambda d: d.setChannelGainPhase(2, -3.5, 285, board=1),
     [(RFMode.TX, 0, [-5.0, -3.5, -5.0, -5.0], None, None)]),
    ("_checkIcChannelGain", lambda d: d.setChannelGainPhase(0, [-3.5] * 4, [0] * 4),
     [(RFMode.TX, 0, [-3.5] * 4, None, None)]),
    ("_checkIcChannelGain", lambda d: d.setIcChannelGain(1, [1, 2, 3, 4], 2.5),
     [(RFMode.TX, 0, [1, 2, 3, 4], 2.5, None)]),
    ("_checkIcChannelGain", lambda d: d.setIcChannelGain(0, [[1, 2, 3, 4]], [2.5]),
     [(RFMode.TX, 0, [1, 2, 3, 4], 2.5, None)]),
    ("_checkCommonGain", lambda d: d.setIcChannelGain(1, [1, 2, 3, 4], 2.5),
     [(RFMode.TX, 0, 2.5, None)]),
]
OWN_CHECK_IDS = ["_checkBeam", "_checkDR", "_checkIcChannelGain-channel",
                 "_checkIcChannelGain-all-channels", "_checkIcChannelGain-board",
                 "_checkIcChannelGain-all-boards", "_checkCommonGain"]


@pytest.mark.parametrize("name, setting, asked", OWN_CHECKS, ids=OWN_CHECK_IDS)
def test_a_subclass_check_refusal_is_the_setters_answer(make, sim, name, setting, asked):
    d, _ = make(cls=own_check(DevQuarnBrio.QuarnBrio28A, name, refuse=True))
    start = len(sim.received)
    ret = setting(d)
    assert (ret.RetCode, ret.RetMsg) == (CHECK_REFUSED.RetCode, CHECK_REFUSED.RetMsg)
    assert d.asked == asked
    assert sent_since(sim, start) == []


@pytest.mark.parametrize("name, setting, asked", OWN_CHECKS, ids=OWN_CHECK_IDS)
def test_a_subclass_check_handing_on_to_the_inherited_one_lets_the_setting_through(
        make, sim, name, setting, asked):
    d, _ = make(cls=own_check(DevQuarnBrio.QuarnBrio28A, name, refuse=False))
    start = len(sim.received)
    assert setting(d).RetCode is RetCode.OK
    assert d.asked == asked
    assert [c.split(" ")[0] for c in sent_since(sim, start)] == ["MODULE_CTRL_"]


# ---- read-back ----------------------------------------------------------------------------------

def test_read_back_of_stored_gains_and_snapped_phases(make, sim):
    d, _ = make(alto=True, load=False)
    start = len(sim.received)
    assert d.getBeamGainList().RetData == [[0.0] * 4] * 4
    assert d.getBeamPhaseList().RetData == [[0] * 4] * 4
    stored = d._ui_config
    stored["TX"]["PHASE"][0][1] = [357.6, 2.5, 12.44, -7.3]
    stored["TX"]["GAIN"][0][1][0] = 3
    d._ui_config = stored
    gains = d.getBeamGainList().RetData
    assert gains[1] == [3.0, 0.0, 0.0, 0.0] and type(gains[1][0]) is float
    assert d.getBeamPhaseList(DevQuarn.POL.VERTICAL).RetData[1] == [0, 5, 10, 355]
    assert sent_since(sim, start) == []
    d._rf_mode = None
    assert d.getBeamGainList().RetCode is RetCode.ERROR_BF_RFMODE
