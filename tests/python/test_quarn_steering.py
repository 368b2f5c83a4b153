"""Beamformer frequency and kit selection, beam steering by angle, beam-table synchronisation
into the instrument's beam memory and fast parallel mode, over the simulated instrument and
through the facade."""

import hashlib
import logging
import pickle
from dataclasses import dataclass

import pytest

from orvcore.ORVCoreService import ORVCoreService
from orvcore.QEXCommService import _TCPConn
from orvcore.QEXPublic import BeamType, RetCode, RFMode
from orvcore.QEXUtils import RetType
from orvcore.qexdev import DevQuarn, DevQuarnAlto, DevQuarnBrio

from beamformer_support import (ALTO, BRIO, KIT_OFFSETS, GainTable, commands, make,  # noqa: F401
                                sent_since, sim, write_kits)

import steering

NO_BEAMS = ("This FW not support FPGA & beam table functions, please upgrade FW to v1.2.10 "
            "or later")


# ---- phase matrix ---------------------------------------------------------------------------

@pytest.mark.parametrize("alto, dual, theta, phi, check", [
    (True, False, 30, 0, lambda m: m[0] == [[0.0, 83.99999999999999, 167.99999999999997,
                                             251.99999999999994]] * 4),
    (True, False, 45, 90, lambda m: [ic[0] for ic in m[0]] == [
        0.0, 143.74066647960137, 287.48133295920275, 431.2219994388041]),
    (True, True, 45, 90, lambda m: m[0][1][0] == 118.79393923933999),
    (True, False, 30.5, 0, lambda m: m[0][0][1] == 84.62694664006781),
    (True, False, -40, 0, lambda m: m[0][0][1] == -122.56674141502933),
    (False, False, 20, 180, lambda m: m == [[[0.0, -57.45938407871235, -114.9187681574247,
                                              -172.37815223613705]]]),
    (True, False, 0, 77, lambda m: m == [[[0.0] * 4] * 4]),
], ids=["30-0", "45-90", "dual", "30.5", "-40", "single-row", "broadside"])
def test_phase_matrices_are_the_hosts_doubles(make, alto, dual, theta, phi, check):
    d, _ = make(alto=alto, load=True)
    d._num_polarization = 2 if dual else 1
    ret = d._convertAngleToPhaseMatrix(theta, phi)
    assert ret.RetCode is RetCode.OK and check(ret.RetData)


# Steering writes its phases into the matrix it finds where that has the matrix's shape; any
# other shape or kind is replaced, and both give the matrix _convertAngleToPhaseMatrix answers.
@pytest.mark.parametrize("before", [
    None,
    [[[1] * 4] * 4],
    [[[0.0] * 4] * 3],
    [[[0.0] * 4] * 4, []],
    [[(0.0,) * 4] * 4],
    [[[0.0] * 5] * 4],
    [[[0.0] * 4] * 3 + [[0.0] * 3]],
    ([[0.0] * 4] * 4,),
], ids=["as-left", "ints", "short-chain", "extra-chain", "tuple-ic", "long-ic", "short-ic",
        "tuple-chains"])
def test_steering_stores_the_phase_matrix_whatever_stood_there(make, sim, before):
    d, _ = make(alto=True)
    assert d.setBeamAngle(-5.0, 45, 90).RetCode is RetCode.OK
    if before is not None:
        config = d._ui_config
        config["TX"]["PHASE"] = before
        d._ui_config = config
    assert d.setBeamAngle(-5.0, 30, 45).RetCode is RetCode.OK
    matrix = d._ui_config["TX"]["PHASE"]
    assert matrix == d._convertAngleToPhaseMatrix(30, 45).RetData
    assert all(type(leaf) is float for chain in matrix for ic in chain for leaf in ic)
    assert type(matrix) is list and all(type(ic) is list for chain in matrix for ic in chain)


def test_beam_checks(make, sim):
    d, _ = make()
    tx = RFMode.TX
    assert d._checkBeam(tx, -5.0, 20, 100, None).RetData == (-5.0, 20, 180)  # one row: 0 or 180
    assert d._checkBeam(tx, -5.0, 45, 90, None).RetData[2] == 180
    for theta, shown in [(46, 46), (-45.5, -45)]:
        ret = d._checkBeam(tx, -5.0, theta, 0, None)
        assert (ret.RetCode, ret.RetMsg) == (RetCode.ERROR_BF_BEAM,
                                             f"Set BeamAngle: Invalid theta: {shown}")
    assert d._checkBeam(tx, -5.25, 10, 0, None).RetCode is RetCode.ERROR_BF_GAIN
    alto, _ = make(alto=True)
    assert alto._checkBeam(tx, -5.0, 10, -90, None).RetData[2] == 270
    assert alto._checkBeam(tx, -5.0, 10, 450.5, None).RetData[2] == 90.5
    alto._freq = 0
    start = len(sim.received)
    ret = alto.setBeamAngle(-5.0, 10, 0)
    assert (ret.RetCode, ret.RetMsg) == (RetCode.ERROR_BF_PHASE, "exception")
    assert sent_since(sim, start) == []


def test_steering_through_the_facade_sends_the_reference_line(sim, files_dir, caplog):  # noqa: F811
    table = GainTable(boards=4, gains=(10.0,), dr=("-12", "-6", "-10", "12"))
    table.write(files_dir)
    write_kits(files_dir, True, ALTO)
    svc = ORVCoreService(working_root=str(files_dir.parent))
    try:
        assert svc.initDev("SN1", sim.host, ALTO).RetCode is RetCode.OK
        assert svc.setOperatingFreq("SN1", 28).RetCode is RetCode.OK
        assert svc.getTesselList("SN1").RetCode is RetCode.OK
        assert svc.selectTessel("SN1", "Kit16").RetCode is RetCode.OK
        assert svc.setRFMode("SN1", RFMode.TX).RetCode is RetCode.OK
        caplog.set_level(logging.INFO)
        assert svc.setBeamAngle("SN1", 10, 30, 45).RetCode is RetCode.OK
        assert "setBeamAngle(): theta/phi: 30/45 with gain: 10.0 -> OK" in caplog.messages
        expected = steering.reference_line(table.tree(), KIT_OFFSETS * 4, 10, 30, 45)
        assert sim.values["last"]["MODULE_CTRL_"] == expected
        gains = svc.getBeamGainList("SN1").RetData
        assert gains == [[10.0] * 4] * 4
    finally:
        svc.DeInitDev("SN1")


# ---- the live line and the records of one steering call ------------------------------------

@dataclass
class GappyTable(GainTable):
    """A gain table without the records of the (board, COM step, channel) in `gaps`."""
    gaps: frozenset = frozenset()

    def data_rows(self, n):
        # DATA rows: the channel at cell 7, the COM step at cell 14.
        return (r for r in super().data_rows(n) if (n, int(r[14]), int(r[7])) not in self.gaps)

    def tree(self):
        tree = super().tree()
        for board, step, ch in self.gaps:
            for mode in ("TX", "RX"):
                records = tree[f"BOARD_{board}"][mode]["DATA_CHIP_1"][f"COM_{step}"]
                for key in [k for k in records if k.startswith(f"{ch}_")]:
                    del records[key]
        return tree


def log_at(caplog, level):
    """`level` on the root logger and on the loggers of steering: the library opens DEBUG on
    its own loggers, and device control takes the plain route only with DEBUG off there."""
    caplog.set_level(level)
    for name in ("QEXDevice", "CaliTbl"):
        caplog.set_level(level, logger=name)


def steering_records(caplog):
    return [(r.levelname, r.getMessage()) for r in caplog.records
            if r.name in ("QEXDevice", "CaliTbl")]


def digest(records):
    return hashlib.sha256(repr(records).encode()).hexdigest()[:16]


COM_5_CLOSER = {5: (0.125, 0.5)}


# Each case's DEBUG records (phase matrix, COM ranges, chosen steps, the line) are pinned by a
# digest: any change of a text, a level or the order shows. The line is the reference's.
@pytest.mark.parametrize("mode, gain, theta, phi, diffs, gaps, records", [
    (RFMode.TX, -5.0, 30, 45, {}, (), (60, "0ec0e788d36f0c1b")),
    (RFMode.TX, -6.0, 0, 0, {}, (), (60, "a6a7bb42e30402dd")),
    (RFMode.TX, -5.0, -45, 300, {}, (), (60, "ec55682ef420a114")),
    (RFMode.TX, -6.0, 12.5, 97.3, COM_5_CLOSER, (), (60, "6dfbfb86741094f2")),
    (RFMode.RX, -6.0, 20, 200, {}, (), (60, "13d99557bae6f8fe")),
    (RFMode.TX, -6, 30, 45, {}, (), (60, "12bc1c1d42bd6f3d")),
    (RFMode.TX, -5.0, 30, 45, COM_5_CLOSER, ((2, 5, 3),), (61, "bbcce489ed7a2cc6")),
], ids=["tx", "broadside", "large-angle", "float-angles", "rx", "int-gain",
                            "calibration-gap"])
def test_steering_sends_the_reference_line_and_the_same_records(make, sim, caplog, mode, gain,
                                                               theta, phi, diffs, gaps, records):
    table = GappyTable(boards=4, diffs=diffs, gaps=frozenset(gaps))
    d, _ = make(table, alto=True)
    assert d.setRFMode(mode).RetCode is RetCode.OK
    log_at(caplog, logging.DEBUG)
    caplog.clear()
    assert d.setBeamAngle(gain, theta, phi).RetCode is RetCode.OK
    expected = steering.reference_line(table.tree(), KIT_OFFSETS * 4, gain, theta, phi,
                                       mode=mode.name, mode_value=1 if mode is RFMode.TX else 2)
    assert sim.values["last"]["MODULE_CTRL_"] == expected
    traced = steering_records(caplog)
    assert (len(traced), digest(traced)) == records
    # With DEBUG off the same line, and the same records above DEBUG.
    log_at(caplog, logging.INFO)
    caplog.clear()
    assert d.setBeamAngle(gain, theta, phi).RetCode is RetCode.OK
    assert sim.values["last"]["MODULE_CTRL_"] == expected
    assert steering_records(caplog) == [r for r in traced if r[0] != "DEBUG"]


def test_a_channel_without_records_in_any_covering_step_fails_the_call(make, sim, caplog):
    d, _ = make(GappyTable(boards=4, gaps=frozenset({(2, 2, 3), (2, 5, 3)})), alto=True)
    start = len(sim.received)
    for level in (logging.DEBUG, logging.INFO):
        log_at(caplog, level)
        ret = d.setBeamAngle(-5.0, 30, 45)
        assert (ret.RetCode, ret.RetMsg) == (RetCode.ERROR_BF_BEAM,
                                             "DevCtrl: Failed to find min COMdata in cali table")
    assert sent_since(sim, start) == []


# ---- steps written from plain numbers, and everything else ---------------------------------

class OwnDeviceControl(DevQuarnAlto.QuarnAlto28A):
    """Device control through the subclass, which hands it back to the core."""

    def _setDeviceControl(self, mode, *args):
        self.controlled = True
        return super()._setDeviceControl(mode, *args)


def tweak(field, path, value):
    """Sets one entry of the TX branch of `field` ("_ui_config" or "_dev_config")."""
    def apply(d):
        tree = getattr(d, field)
        node = tree["TX"]
        for key in path[:-1]:
            node = node[key]
        node[path[-1]] = value
        setattr(d, field, tree)
    return apply


def control_outcome(make, sim, caplog, level, cls, change):
    """Steers once, applies `change`, then runs device control again at `level` (with the
    beam id `change` answers, if any): the answer, the lines sent, the steps kept and the
    records above DEBUG."""
    d, _ = make(alto=True, cls=cls)
    assert d.setBeamAngle(-5.0, 30, 45).RetCode is RetCode.OK
    beam = change(d)
    log_at(caplog, level)
    caplog.clear()
    start = len(sim.received)
    ret = d._setDeviceControl(DevQuarn._ICMode.TX, *([] if beam is None else [beam]))
    records = [r for r in steering_records(caplog) if r[0] != "DEBUG"]
    return (ret.RetCode, ret.RetMsg), sent_since(sim, start), d._dev_config, records


# With DEBUG on every configuration takes the general route; with it off, the plain one takes
# what it can read as plain numbers and leaves the rest to the general one. Either way the
# same answer, line, steps and records.
@pytest.mark.parametrize("cls, change", [
    (None, lambda d: None),
    (OwnDeviceControl, lambda d: None),
    (None, tweak("_ui_config", ("DISABLE", 0, 1, 2), True)),
    (None, tweak("_ui_config", ("DISABLE", 0, 0, 0), "1")),
    (None, tweak("_ui_config", ("DISABLE", 0, 2), [0, 0, 0, 0, 1])),
    (None, tweak("_ui_config", ("GAIN", 0, 2, 0), 50.0)),
    (None, tweak("_ui_config", ("GAIN", 0, 3, 1), True)),
    (None, tweak("_ui_config", ("GAIN", 0, 3, 1), 2 ** 60)),
    (None, tweak("_ui_config", ("GAIN", 0, 3, 1), 2 ** 70)),
    (None, tweak("_ui_config", ("PHASE", 0, 0, 1), "90")),
    (None, tweak("_ui_config", ("PHASE", 0, 1, 1), float("nan"))),
    (None, tweak("_ui_config", ("PHASE", 0, 1, 3), 2 ** 70)),
    (None, tweak("_ui_config", ("PHASE", 0), [[0.0] * 4] * 3)),
    (None, tweak("_dev_config", ("PHASE", 0, 1), [0] * 5)),
    (None, tweak("_dev_config", ("COM_STEP", 0), [0] * 3)),
    (None, tweak("_dev_config", ("GAIN",), [])),
    (None, lambda d: setattr(d, "_ic_order", [3, 2, 1, -4])),
    (None, lambda d: setattr(d, "_ic_order", [3, 2, 1])),
    (None, lambda d: False),
], ids=["plain", "override", "bool-disable", "text-disable", "long-ic", "uncovered-gain",
        "bool-gain", "huge-gain", "gain-past-64-bits", "text-phase", "nan-phase", "huge-phase",
        "short-chain", "long-steps", "short-com", "no-gain-steps", "negative-order",
        "short-order", "beam-id-false"])
def test_plain_numbers_and_odd_configurations_give_what_the_general_route_gives(
        make, sim, caplog, cls, change):
    general = control_outcome(make, sim, caplog, logging.DEBUG, cls, change)
    assert control_outcome(make, sim, caplog, logging.INFO, cls, change) == general


def edit_table(edit):
    """Edits the driver's calibration table tree with `edit(tree)` and sets it again."""
    def apply(d):
        tree = d._cali_mgt._CaliTable
        edit(tree)
        d._cali_mgt._CaliTable = tree
    return apply


def each_record(board, step, change, channel=None):
    """An edit applying `change` to every TX record of one COM step of a board (of one
    channel only, if given); `change` answers the new record, or None to remove it."""
    def edit(tree):
        records = tree[f"BOARD_{board}"]["TX"]["DATA_CHIP_1"][f"COM_{step}"]
        for key in [k for k in records if channel is None or k.startswith(f"{channel}_")]:
            changed = change(records[key])
            if changed is None:
                del records[key]
            else:
                records[key] = changed
    return edit


def rename_step(board, old, new):
    def edit(tree):
        level = tree[f"BOARD_{board}"]["TX"]
        for section in (level["COMSTEPDR"], level["DATA_CHIP_1"]):
            section[new] = section.pop(old)
    return edit


# Records the plain route's choice on the kept levels must leave to the candidates, which log
# or refuse: a channel missing from one covering step, differences that are no numbers or
# absent, a NaN, records too far off to be chosen, a COM step int() refuses.
@pytest.mark.parametrize("edit", [
    each_record(2, 5, lambda r: None, channel=3),
    each_record(1, 2, lambda r: [r[0], r[1], str(r[2]), r[3]]),
    each_record(3, 5, lambda r: r[:3]),
    each_record(4, 2, lambda r: [r[0], r[1], r[2], float("nan")]),
    each_record(2, 2, lambda r: [r[0], r[1], 1000.0, r[3]]),
    lambda tree: [each_record(2, s, lambda r: [r[0], r[1], 60.0, 400.0])(tree) for s in (2, 5)],
    rename_step(1, "COM_5", "COM_x"),
    lambda tree: (rename_step(1, "COM_2", "COM_x")(tree),
                  each_record(1, "x", lambda r: [r[0], r[1], 0.0, 0.0])(tree)),
], ids=["gap", "text-difference", "short-record", "nan-difference", "far-step",
        "no-step-close-enough", "odd-name-not-chosen", "odd-name-chosen"])
def test_the_choice_of_steps_on_odd_tables_is_the_general_routes(make, sim, caplog, edit):
    change = edit_table(edit)
    general = control_outcome(make, sim, caplog, logging.DEBUG, None, change)
    assert control_outcome(make, sim, caplog, logging.INFO, None, change) == general


RENEW_TABLE = [
    lambda d, table, files_dir: setattr(d._cali_mgt, "_CaliTable", table.tree()),
    lambda d, table, files_dir: (table.write(files_dir), d._loadCalibrationTable(True)),
]


@pytest.mark.parametrize("renew", RENEW_TABLE, ids=["edited", "read-again"])
def test_steering_after_a_new_table_reads_the_new_table(make, sim, files_dir, caplog, renew):
    d, table = make(GainTable(boards=4), alto=True)
    log_at(caplog, logging.INFO)  # the plain route, which keeps the table's levels
    assert d.setBeamAngle(-5.0, 30, 45).RetCode is RetCode.OK
    closer = GainTable(boards=4, diffs=COM_5_CLOSER, com_ranges={2: ["10", "-10"],
                                                                 5: ["0", "-16"]})
    renew(d, closer, files_dir)
    assert d.setBeamAngle(-5.0, 30, 45).RetCode is RetCode.OK
    expected = steering.reference_line(closer.tree(), KIT_OFFSETS * 4, -5.0, 30, 45)
    assert expected != steering.reference_line(table.tree(), KIT_OFFSETS * 4, -5.0, 30, 45)
    assert sim.values["last"]["MODULE_CTRL_"] == expected


def narrower_tx_range(tree):
    tree["DR"]["TX"] = [-10.0, -6.0]


@pytest.mark.parametrize("renew", [
    lambda d, files_dir: edit_table(narrower_tx_range)(d),
    lambda d, files_dir: (GainTable(boards=4, dr=("-12", "-6", "-10", "-6")).write(files_dir),
                          d._loadCalibrationTable(True)),
], ids=["edited", "read-again"])
def test_the_beam_check_reads_the_range_of_a_new_table(make, sim, files_dir, renew):
    d, _ = make(alto=True)
    assert d.setBeamAngle(-5.0, 30, 45).RetCode is RetCode.OK
    renew(d, files_dir)
    ret = d.setBeamAngle(-5.0, 30, 45)
    assert (ret.RetCode, ret.RetMsg) == (RetCode.ERROR_BF_GAIN,
                                         "[HORIZON] Gain:-5.0 > Max DR:-6.0")


def test_the_beam_check_reads_the_selected_kit_where_the_kit_table_now_holds_it(make, sim):
    d, _ = make(alto=True)
    assert d.setBeamAngle(-5.0, 30, 45).RetCode is RetCode.OK
    kit = d._tessel_mgt.getTesselInfo().RetData
    narrow = dict(kit, STEERING_H=[-20.0, 20.0])
    # Another kit where the selected one stood, the selected one behind it.
    d._tessel_mgt._TesselTable = {"Other": kit, "Kit16": narrow}
    ret = d.setBeamAngle(-5.0, 30, 45)
    assert (ret.RetCode, ret.RetMsg) == (RetCode.ERROR_BF_BEAM, "Set BeamAngle: Invalid theta: 30")
    d._tessel_mgt._TesselTable = {"Kit16": kit}
    assert d.setBeamAngle(-5.0, 30, 45).RetCode is RetCode.OK


# ---- operating frequency and kit --------------------------------------------------------------

@pytest.fixture
def three_frequencies(files_dir):
    for freq in (26.5, 27.0, 28):
        GainTable(freq=freq).write(files_dir)
    write_kits(files_dir, False, BRIO)
    return files_dir


def brio(sim, cls=DevQuarnBrio.QuarnBrio28A):
    link = _TCPConn(sim.host)
    assert link.initConnection()
    d = cls("SN1", sim.host, int(BRIO), link)
    assert d._instanceInit().RetCode is RetCode.OK
    return d


class ListedByHand(DevQuarnBrio.QuarnBrio28A):
    """Its own frequency list; module level, so a pickled driver finds its class again."""

    def getFrequencyList(self):
        return RetType(RetCode.ERROR, "from the override")


class UnusedLink:
    """Refuses every command; a driver that never needs its instrument pickles with it."""

    def sendCmd(self, cmd, rspType=None, user_delay=0.01):
        return RetType(RetCode.ERROR_SEND_CMD, "unused")


class OwnLoaders(DevQuarnBrio.QuarnBrio28A):
    """Records how setOperatingFreq calls the loaders; the beam table of 27 GHz is refused."""

    def _loadCalibrationTable(self, forceLoad=False):
        self.calls = getattr(self, "calls", []) + [("calibration", forceLoad)]
        return super()._loadCalibrationTable(forceLoad)

    def _loadBeamPatternTable(self, forceLoad=False, syncToDev=False):
        self.calls.append(("beam table", forceLoad))
        if self._freq == 27.0:
            return RetType(RetCode.ERROR_BF_BEAM, "beam table refused by the override")
        return super()._loadBeamPatternTable(forceLoad, syncToDev)


def test_frequency_is_taken_from_the_list_and_names_the_beam_file(sim, three_frequencies, caplog):
    d = brio(sim)
    d._tessel_mgt.parse()
    assert d.selectTessel("Kit4").RetCode is RetCode.OK
    assert d._tessel_name == "Kit4"  # kept although no beam table was loaded yet
    caplog.set_level(logging.INFO)
    assert d.setOperatingFreq(28).RetCode is RetCode.OK
    assert any(m.endswith("] Set Freq: 28.000000 OK") for m in caplog.messages)
    assert d.getOperatingFreq().RetData == 28
    beam_files = sorted(p.name for p in (three_frequencies / "BeamTable").iterdir())
    assert beam_files == ["Beam_Configuration_SN1_28GHz_Kit4.json"]

    refused = d.setOperatingFreq(27.3)
    assert (refused.RetCode, refused.RetMsg) == (
        RetCode.ERROR_FREQ_RANGE,
        "Freq: 27.3 is invalid, available frequency range is [26.5, 27.0, 28.0]")
    assert d._freq == 28


def test_old_firmware_loads_no_beam_table(files_dir, three_frequencies):
    import beamformer
    from tcp_instrument import TcpInstrument
    with TcpInstrument(beamformer.dialogue(fw="1.2.9")) as old:
        beamformer.prepare(old.values)
        d = brio(old)
        assert d.setOperatingFreq(28).RetCode is RetCode.OK
        assert d._beam_mgt is None and not (three_frequencies / "BeamTable").exists()


@pytest.mark.parametrize("breaks", ["calibration", "beam table"])
def test_a_refused_frequency_puts_back_the_old_one_with_its_tables(sim, three_frequencies, breaks):
    sim.values["tc_switch"] = 0  # the driver writes the table's TC steps
    d = brio(sim)
    assert d.setOperatingFreq(28).RetCode is RetCode.OK
    if breaks == "calibration":
        (three_frequencies / "SN1_27.0GHz.csv").write_text("VER,2.0.0\n")
    else:
        folder = three_frequencies / "BeamTable"
        (folder / "Beam_Configuration_SN1_27GHz.json").write_text("{broken")
    start = len(sim.received)
    ret = d.setOperatingFreq(27.0)
    assert ret.RetCode is not RetCode.OK
    assert d._freq == 28 and d._beam_mgt._BeamPatternTableManager__freq == 28
    # The old table is read again: its TC steps go out once more.
    assert "TC_MODULE_CTRL_ 1,0,8,6,2,11" in sent_since(sim, start)
    assert d._ui_config["TX"]["GAIN"] == [[[-5.0] * 4]]


def test_a_subclass_frequency_list_is_the_answer_also_after_pickling():
    d = ListedByHand("SN1", "addr", int(BRIO), UnusedLink())
    again = pickle.loads(pickle.dumps(d))
    assert type(again) is ListedByHand
    for driver in (d, again):
        ret = driver.setOperatingFreq(28)
        assert (ret.RetCode, ret.RetMsg) == (RetCode.ERROR, "from the override")
    plain = DevQuarnBrio.QuarnBrio28A("SN1", "addr", int(BRIO), UnusedLink())
    assert plain.setOperatingFreq(28).RetMsg == "Exception"  # no calibration manager yet


def test_a_subclass_loaders_run_with_force_load(sim, three_frequencies):
    GainTable(freq=27.0, fcenter="27").write(three_frequencies)
    d = brio(sim, OwnLoaders)
    assert d.setOperatingFreq(28).RetCode is RetCode.OK
    ret = d.setOperatingFreq(27.0)
    assert (ret.RetCode, ret.RetMsg) == (RetCode.ERROR_BF_BEAM,
                                         "beam table refused by the override")
    # The initialisation loads through the subclass's loader with the model's pre-load flag;
    # the old frequency's calibration table is read back through it too.
    assert d.calls == ([("calibration", False)] + [("calibration", True), ("beam table", True)] * 2
                       + [("calibration", True)])
    assert d._freq == 28


# ---- beam table synchronisation ------------------------------------------------------------------

def sync_table():
    # Default beams are channel beams at the top of each range: TX 10 + 7, RX 1.5 + 4.5.
    return GainTable(gains=(6.0, 17.0), com_ranges={2: ["20", "-10"], 5: ["0", "-16"]})


def test_full_sync_stores_every_group_then_saves(make, sim, files_dir):  # noqa: F811
    d, _ = make(sync_table())
    assert d._loadBeamPatternTable(True).RetCode is RetCode.OK
    beam_file = files_dir / "BeamTable" / "Beam_Configuration_SN1_28GHz.json"
    beam_file.unlink()
    start = len(sim.received)
    assert d._loadBeamPatternTable(syncToDev=True).RetCode is RetCode.OK
    sent = [c.split(" ")[0] for c in sent_since(sim, start)]
    assert sent.count("BEAM_PATTERN_STORE_TDBS_") == 64
    assert sent.count("BEAM_PATTERN_STORE_FBS_") == 66  # the last group of each mode twice
    assert sorted(sim.values["beams"]) == [(m, 0, i) for m in (1, 2) for i in range(32)]
    assert beam_file.exists()


def test_a_failed_group_ends_the_sync_without_saving(make, sim, files_dir, caplog):  # noqa: F811
    d, _ = make(sync_table())
    assert d._loadBeamPatternTable(True).RetCode is RetCode.OK
    beam_file = files_dir / "BeamTable" / "Beam_Configuration_SN1_28GHz.json"
    beam_file.unlink()
    sim.values["store_errors"][(2, 4)] = 3
    ret = d._loadBeamPatternTable(syncToDev=True)
    assert ret.RetCode is RetCode.ERROR_BF_BEAM
    assert "Sync beam table failed at beamId:9, discard non-saving file" in caplog.messages
    assert not beam_file.exists()
    stored = sorted(sim.values["beams"])
    assert stored == [(1, 0, i) for i in range(32)] + [(2, 0, i) for i in range(4)]


def test_a_channel_beam_carries_its_common_gain(make, sim):
    d, _ = make(sync_table())
    assert d._loadBeamPatternTable(True).RetCode is RetCode.OK
    ret = d._syncBeamPatternTable(RFMode.TX, 1, 0)
    assert (ret.RetCode, ret.RetMsg) == (RetCode.ERROR_BF_BEAM_FILE,
                                         "SyncBeamTable: config count is empty")
    lookup = d._syncBeamPatternTable(RFMode.TX, 65, 2)  # beyond the table: its lookup answers
    assert lookup.RetCode is RetCode.ERROR_BF_BEAM


# Each of these replaces one operation the driver hands its table managers, recording how it
# was asked: the two checks refuse everything, the layout has two channels on its one IC.
class OwnBeamCheck(DevQuarnBrio.QuarnBrio28A):
    def _checkBeam(self, mode, gain_db, theta, phi, polar):
        self.asked = getattr(self, "asked", []) + [(mode, gain_db, theta, phi, polar)]
        return RetType(RetCode.ERROR_BF_BEAM, "beam refused by the subclass")


class OwnGainCheck(DevQuarnBrio.QuarnBrio28A):
    def _checkIcChannelGain(self, *args):
        self.asked = getattr(self, "asked", []) + [args]
        return RetType(RetCode.ERROR_BF_GAIN, "gain refused by the subclass")


class OwnLayout(DevQuarnBrio.QuarnBrio28A):
    def _getRFLayout(self):
        self.asked = getattr(self, "asked", []) + [()]
        return (1, 1, 2)


def outcome(ret):
    return ret.RetCode, ret.RetMsg


ONE_CHANNEL_AT_THE_TOP = {"board_1": {"common_db": 10.0,
                                      "channel_1": {"sw": 0, "db": 7.0, "deg": 0}}}


@pytest.mark.parametrize("cls, shown, expected, asked", [
    (OwnBeamCheck, lambda d: outcome(d.setBeamPattern(RFMode.TX, 3, BeamType.BEAM,
                                                      {"db": -5.0, "theta": 0, "phi": 0})),
     (RetCode.ERROR_BF_BEAM, "beam refused by the subclass"), [(RFMode.TX, -5.0, 0, 0, None)]),
    (OwnGainCheck, lambda d: outcome(d.setBeamPattern(RFMode.TX, 5, BeamType.CHANNEL,
                                                      ONE_CHANNEL_AT_THE_TOP)),
     (RetCode.ERROR_BF_BEAM,
      "BeamID_5: Checking channel config failed: Checking board_1 gain list failed"),
     [(RFMode.TX, 0, [7.0, 7.0, 7.0, 7.0], 10.0)]),
    # Each manager takes the layout once, when it is made.
    (OwnLayout,
     lambda d: sorted(d.getBeamPattern(RFMode.TX, 1).RetData["channel_config"]["board_1"]),
     ["channel_1", "channel_2", "common_db"], [(), ()]),
], ids=["_checkBeam", "_checkIcChannelGain", "_getRFLayout"])
def test_the_beam_table_calls_the_subclass_own_checks_and_layout(make, cls, shown, expected,
                                                                 asked):
    d, _ = make(sync_table(), cls=cls)
    assert d._loadBeamPatternTable(True).RetCode is RetCode.OK
    assert shown(d) == expected
    assert d.asked == asked


# ---- fast parallel mode -----------------------------------------------------------------------

def test_fast_parallel_mode_switches_in_order(make, sim):
    d, _ = make(sync_table())
    assert d.getFastParallelMode().RetData is False
    start = len(sim.received)
    assert d.setFastParallelMode(1).RetCode is RetCode.OK
    sent = sent_since(sim, start)
    assert sent[-2:] == ["FAST_BEAM_MODE_ 1", "ExternalSPI:EN_ 1"]
    assert sum(c.startswith("BEAM_PATTERN_STORE_") for c in sent) == 130
    assert d.getFastParallelMode().RetData is True

    start = len(sim.received)
    assert d.setFastParallelMode(True).RetCode is RetCode.OK  # already ready
    assert sent_since(sim, start) == []
    assert d.setFastParallelMode(False).RetCode is RetCode.OK
    assert sent_since(sim, start) == ["ExternalSPI:EN_ 0", "FAST_BEAM_MODE_ 0"]


def test_fast_parallel_mode_stops_at_a_refused_switch(make, sim):
    d, _ = make(sync_table())
    sim.values["errors"]["FAST_BEAM_MODE_"] = 2
    ret = d.setFastParallelMode(True)
    assert (ret.RetCode, ret.RetMsg) == (RetCode.ERROR_BF_BEAM, "_setFastBeamMode(True) failed: 2")
    assert "ExternalSPI:EN_ 1" not in commands(sim)


def test_old_firmware_has_no_fast_parallel_mode(files_dir):
    import beamformer
    from tcp_instrument import TcpInstrument
    with TcpInstrument(beamformer.dialogue(fw="1.2.9")) as old:
        beamformer.prepare(old.values)
        d = brio(old)
        start = len(old.received)
        for call in (d.getFastParallelMode, lambda: d.setFastParallelMode(True)):
            ret = call()
            assert (ret.RetCode, ret.RetMsg) == (RetCode.ERROR_FW_NOT_SUPPORT, NO_BEAMS)
        assert len(old.received) == start
