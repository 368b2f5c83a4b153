"""Fast-beam tables: ids, live entries, refusals as results, records in and out, and entry
types written in Python."""

import logging

import pytest

from orvcore.QEXPublic import RetCode, RFMode
from orvcore.qexdev.LobeTableKeeper import LobeTableKeeper, QuarnCoraLobeTableKeeper
from orvcore.qexdev.modules.lobe_shapes import (AzElAngle, BasePattern, QuarnCoraFBSPattern,
                                                QuarnCoraTDBSPattern, ThetaPhiAngle)


@pytest.fixture(scope="module")
def preset():
    return QuarnCoraLobeTableKeeper()


def generic(fbs=QuarnCoraFBSPattern, tdbs=QuarnCoraTDBSPattern):
    return LobeTableKeeper(8, 4, fbs, tdbs)


@pytest.mark.parametrize("get,code,msg", [
    (lambda k: k.getFBSBeamPattern(511), RetCode.OK, None),
    (lambda k: k.getFBSBeamPattern(512), RetCode.ERROR_BF_BEAM, "Invalid FBS beam id: 512"),
    (lambda k: k.getFBSBeamPattern(-1), RetCode.ERROR_BF_BEAM, "Invalid FBS beam id: -1"),
    (lambda k: k.getFBSBeamPattern(511.9), RetCode.OK, None),
    (lambda k: k.getTDBSBeamPattern(RFMode.TX, 63), RetCode.OK, None),
    (lambda k: k.getTDBSBeamPattern(RFMode.RX, 64), RetCode.ERROR_BF_GAIN,
     "Invalid TDBS beam id: 64"),
])
def test_preset_ids(preset, get, code, msg):
    ret = get(preset)
    assert (ret.RetCode, ret.RetMsg) == (code, msg)
    if code is RetCode.OK:
        assert ret.RetData.config_id in (511, 63)
    else:
        assert ret.RetData is None


def test_preset_layout(preset):
    assert (preset._max_fbs_beam_cnt, preset._max_tdbs_beam_cnt) == (512, 64)
    assert preset._MODE_LIST == [RFMode.TX, RFMode.RX]
    assert preset._fbs_pattern is QuarnCoraFBSPattern and not preset._is_web_mode
    assert QuarnCoraLobeTableKeeper(is_web_mode=1)._is_web_mode is True
    with pytest.raises(TypeError):
        preset.getFBSBeamPattern("3")


def test_getters_hand_out_the_live_entry():
    keeper = QuarnCoraLobeTableKeeper()
    entry = keeper.getFBSBeamPattern(5).RetData
    assert keeper.getFBSBeamPattern(5).RetData is entry
    ret = keeper.setFBSBeamPattern(5, freq=27000000.0, az_el_deg=AzElAngle(1, 2))
    assert (ret.RetCode, ret.RetMsg, ret.RetData) == (RetCode.OK, None, None)
    assert entry.az_el_deg == (1, 2)
    gain = keeper.getTDBSBeamPattern(RFMode.RX, 3).RetData
    assert keeper.getTDBSBeamPattern(1, 3).RetData is gain
    gain.com_gain_db = 4  # a holder's own write lands in the table
    assert keeper.serializeTDBS(RFMode.RX, 3).RetData["com_gain_db"] == 4


def test_refused_updates_are_results_and_wrong_names_are_raised():
    keeper = QuarnCoraLobeTableKeeper()
    ret = keeper.setFBSBeamPattern(1, freq=1.0, theta_phi_deg=ThetaPhiAngle(1, 1))
    assert (ret.RetCode, ret.RetMsg) == \
        (RetCode.ERROR_BF_BEAM, "Frequency must be 26000000-29000000 kHz, got 1.0")
    ret = keeper.setTDBSBeamPattern(RFMode.TX, 1, enable=True, ele_gain_db=9)
    assert (ret.RetCode, ret.RetMsg) == (RetCode.ERROR_BF_GAIN, "Element gain must be 0-5, got 9")
    assert keeper.getTDBSBeamPattern(RFMode.TX, 1).RetData.enable is True
    with pytest.raises(TypeError):
        keeper.setTDBSBeamPattern(RFMode.TX, 1, gain=1)
    with pytest.raises(ValueError):
        keeper.getTDBSBeamPattern(7, 1)


@pytest.mark.parametrize("call", [
    lambda k: k.getFBSBeamPattern(0), lambda k: k.getFBSBeamPattern(600),
    lambda k: k.setFBSBeamPattern(-1, freq=1), lambda k: k.serializeFBS(3),
])
def test_a_keeper_without_phase_entries_answers_its_layout_for_every_id(call):
    keeper = LobeTableKeeper(8, 4, None, QuarnCoraTDBSPattern)
    ret = call(keeper)
    assert (ret.RetCode, ret.RetMsg) == \
        (RetCode.ERROR_BF_BEAM, "FBS layout is not configured for this device")
    ret = keeper.deserializeFBS(0, {"config_id": 0})
    assert (ret.RetCode, ret.RetMsg) == \
        (RetCode.ERROR_BF_PHASE, "FBS layout is not configured for this device")
    no_gain = LobeTableKeeper(8, 4, QuarnCoraFBSPattern)
    assert no_gain.getTDBSBeamPattern(9, 99).RetMsg == \
        "TDBS layout is not configured for this device"
    assert no_gain.deserializeTDBS(RFMode.TX, 0, {}).RetCode is RetCode.ERROR_BF_GAIN


def test_generic_keeper_makes_entries_on_first_use():
    keeper = generic()
    record = keeper.serializeFBS(2).RetData
    assert record == QuarnCoraFBSPattern.create(2).serialize()
    assert keeper.getFBSBeamPattern(2).RetData.config_id == 2
    assert keeper.getTDBSBeamPattern(RFMode.RX, 3).RetData == QuarnCoraTDBSPattern.create(3)


def test_a_failing_get_creates_nothing_and_a_first_tdbs_get_makes_its_mode_table():
    keeper = generic()
    assert (keeper._fbs_beam_table, keeper._tdbs_beam_table) == ({}, {})
    assert keeper.getFBSBeamPattern(8).RetCode is RetCode.ERROR_BF_BEAM
    assert keeper.getTDBSBeamPattern(RFMode.RX, 4).RetCode is RetCode.ERROR_BF_GAIN
    assert (keeper._fbs_beam_table, keeper._tdbs_beam_table) == ({}, {})
    phase = keeper.getFBSBeamPattern(2).RetData
    gain = keeper.getTDBSBeamPattern(RFMode.RX.value, 1).RetData
    assert keeper._fbs_beam_table == {2: phase} and keeper._fbs_beam_table[2] is phase
    tables = keeper._tdbs_beam_table
    assert list(tables) == [RFMode.RX] and tables[RFMode.RX] == {1: gain}
    assert tables[RFMode.RX][1] is gain


def test_the_table_views_are_new_dicts_over_live_entries(preset):
    fbs, tdbs = preset._fbs_beam_table, preset._tdbs_beam_table
    assert len(fbs) == 512 and list(tdbs) == [RFMode.TX, RFMode.RX]
    assert [len(t) for t in tdbs.values()] == [64, 64]
    fbs.clear()
    tdbs[RFMode.TX][0] = None
    assert len(preset._fbs_beam_table) == 512
    live = preset.getTDBSBeamPattern(RFMode.TX, 0).RetData
    assert preset._tdbs_beam_table[RFMode.TX][0] is live
    assert preset._fbs_beam_table is not preset._fbs_beam_table


def test_records_go_in_only_where_a_getter_can_find_them():
    keeper = QuarnCoraLobeTableKeeper()
    ret = keeper.deserializeFBS(600, {"config_id": 600, "freq": 27000000.0, "theta": 1,
                                      "phi": 2})
    assert (ret.RetCode, ret.RetMsg) == (RetCode.ERROR_BF_PHASE, "Invalid FBS beam id: 600")
    record = {"config_id": 9, "freq": 27000000.0, "az": 3, "el": 4}
    assert keeper.deserializeFBS(9, record).RetCode is RetCode.OK
    assert keeper.serializeFBS(9).RetData == record
    old = keeper.getTDBSBeamPattern(RFMode.RX, 3).RetData
    ret = keeper.deserializeTDBS(RFMode.RX, 3, {"enable": True})
    assert (ret.RetCode, ret.RetMsg) == \
        (RetCode.ERROR_BF_GAIN, "Failed to deserialize beam: 'config_id'")
    assert keeper.getTDBSBeamPattern(RFMode.RX, 3).RetData is old
    ret = keeper.deserializeTDBS(RFMode.RX, 3, {"config_id": 3, "ele_gain_db": 6})
    assert ret.RetMsg == "Failed to deserialize beam: Element gain must be 0-5, got 6"
    assert keeper.deserializeTDBS(1, 3, {"config_id": 3}).RetCode is RetCode.OK
    assert keeper.getTDBSBeamPattern(RFMode.RX, 3).RetData.ele_gain_db == 5
    assert keeper.deserializeTDBS(RFMode.TX, 64, {"config_id": 1}).RetMsg == \
        "Invalid TDBS beam id: 64"
    with pytest.raises(TypeError):
        keeper.deserializeFBS(9, [("config_id", 9)])


def test_initialising_resets_listed_tables_and_logs(caplog):
    keeper = generic()
    fbs = keeper.getFBSBeamPattern(1).RetData
    gain = keeper.getTDBSBeamPattern(RFMode.TX, 1).RetData
    with caplog.at_level(logging.INFO, logger="BeamMgr"):
        keeper._initialize_beam_table([])
    assert keeper.getFBSBeamPattern(1).RetData is not fbs
    assert keeper.getTDBSBeamPattern(RFMode.TX, 1).RetData is gain
    assert [r.getMessage() for r in caplog.records] == [
        "Initialized FBS beam table with QuarnCoraFBSPattern",
        "Initialized TDBS beam table with QuarnCoraTDBSPattern"]
    with pytest.raises(TypeError):
        keeper._initialize_beam_table((RFMode.TX,))


class Slot(BasePattern):
    """An entry type written in Python."""

    def __init__(self, config_id, level=0):
        super().__init__()
        self.config_id, self.level = config_id, level

    @classmethod
    def create(cls, config_id):
        return cls(int(config_id))

    @classmethod
    def from_dict(cls, data):
        return cls(data["config_id"], data.get("level", 0))

    def update_element(self, level):
        if not 0 <= level <= 3:
            raise ValueError(f"Level must be 0-3, got {level}")
        self.level = level

    def serialize(self):
        return {"config_id": self.config_id, "level": self.level}


def test_a_python_entry_type_serves_the_tables():
    keeper = generic(Slot, Slot)
    entry = keeper.getFBSBeamPattern(2).RetData
    assert type(entry) is Slot and keeper.getFBSBeamPattern(2).RetData is entry
    assert keeper.setFBSBeamPattern(2, level=5).RetMsg == "Level must be 0-3, got 5"
    assert keeper.setTDBSBeamPattern(RFMode.TX, 1, level=2).RetCode is RetCode.OK
    assert keeper.serializeTDBS(RFMode.TX, 1).RetData == {"config_id": 1, "level": 2}
    assert keeper.deserializeFBS(3, {"level": 1}).RetMsg == \
        "Failed to deserialize beam: 'config_id'"
    assert keeper.deserializeFBS(3, {"config_id": 3, "level": 1}).RetCode is RetCode.OK
    assert keeper.getFBSBeamPattern(3).RetData.level == 1
    assert keeper._fbs_pattern is Slot
    with pytest.raises(TypeError):
        keeper.setFBSBeamPattern(2, other=1)
    with pytest.raises(TypeError):
        LobeTableKeeper(8, 4, dict)
