"""What the table module defines: its enumerations, the built-in dual-polarisation table,
its classes and the names it passes on."""

import pickle

import pytest

import orvcore.qexdev.QEXTableManager as tm
from orvcore.QEXPublic import POLARIZATION, RetCode, RFMode
from orvcore.QEXUtils import RetType


def test_mode_filter_flags():
    f = tm.BTModeFilter
    assert f.TX in f.ALL and f.RX in f.ALL
    assert [f(1), f(2), f(3)] == [f.TX, f.RX, f.ALL]
    assert f.TX | f.RX is f.ALL


@pytest.mark.parametrize("value, member, contains, lacks", [
    (1, "VALIDATE", ["VALIDATE"], ["GET", "SAVE", "REPLACE_ALL"]),
    (3, "UI_EXPORT", ["VALIDATE", "GET"], ["SAVE", "REPLACE_ALL"]),
    (5, "UI_SAVE_UPSERT", ["VALIDATE", "SAVE"], ["GET", "REPLACE_ALL"]),
    (13, "UI_SAVE_REPLACE", ["VALIDATE", "SAVE", "REPLACE_ALL"], ["GET"]),
])
def test_set_option_members(value, member, contains, lacks):
    o = tm.BTSetOption
    assert o(value) is o[member]
    assert all(o[c] in o(value) for c in contains)
    assert not any(o[c] in o(value) for c in lacks)


def test_set_option_import_is_validate():
    assert tm.BTSetOption.UI_IMPORT is tm.BTSetOption.VALIDATE
    assert tm.BTSetOption(1).name == "VALIDATE"


def test_plain_field_enumerations():
    assert tm.BTField._version.value == "2.0.0"
    assert [(m.name, m.value) for m in tm.BTField][1:] == [
        ("VERSION", 0), ("SN", 1), ("DEV_TYPE", 2), ("FREQ", 3), ("TESSEL_NAME", 4),
        ("TX", 5), ("RX", 6)]
    assert tm.BTField("2.0.0") is tm.BTField._version
    assert [m.name for m in tm.BTBeamField] == [
        "beam_description", "beam_type", "beam_config", "db", "theta", "phi",
        "channel_config", "board_", "common_db", "channel_", "sw", "deg"]
    assert [m.value for m in tm.BTBeamField] == list(range(12))
    assert [m.name for m in tm.TesselField] == [
        "TESSEL_NAME", "DEV_TYPE", "TYPE", "SPACING", "STEERING_H", "STEERING_V",
        "OFFSET_TX", "OFFSET_RX"]
    for e in (tm.BTModeFilter, tm.BTSetOption, tm.BTField, tm.BTBeamField, tm.TesselField):
        assert e.__module__ == "orvcore.qexdev.QEXTableManager"
    assert pickle.loads(pickle.dumps(tm.BTField._version)) is tm.BTField._version


def test_built_in_dual_polarisation_table():
    t = tm.trill_cali
    assert list(t) == ["VER", "SN", "FCENTER", "DR", "BOARD_1"]
    assert t["VER"] == "3.0.0" and isinstance(t["SN"], str)
    assert t["FCENTER"] == 28 and type(t["FCENTER"]) is int
    assert t["DR"] == {"TX": {"HORIZON": [-9.5, 5.0], "VERTICAL": [-8.0, 7.0]},
                       "RX": {"HORIZON": [-5.0, 10.0], "VERTICAL": [-6.0, 9.0]}}
    board = t["BOARD_1"]
    assert list(board) == ["TC", "TX", "RX"]
    assert board["TC"] == {"TEMPADC": 37, "HORIZON": [8, 3, 2, 11], "VERTICAL": [8, 3, 2, 11]}
    assert type(board["TC"]["TEMPADC"]) is int
    expected = {("TX", "HORIZON"): ([-9.5, -2.0], 7.0), ("TX", "VERTICAL"): ([-8.0, -0.5], 7.5),
                ("RX", "HORIZON"): ([-5.0, 2.5], 4.0), ("RX", "VERTICAL"): ([-6.0, 1.5], 5.5)}
    for (mode, pol), (comdr, eledr) in expected.items():
        entry = board[mode][pol]
        assert list(entry) == ["OFFSET", "COMDR", "ELEDR"]
        assert entry["OFFSET"] == [0, 0, 0, 0] and all(type(x) is int for x in entry["OFFSET"])
        assert entry["COMDR"] == comdr and type(entry["ELEDR"]) is float and entry["ELEDR"] == eledr
    # Keys are the names of the shared enum members.
    assert set(t["DR"]) == {m.name for m in RFMode}
    assert set(t["DR"]["TX"]) == {POLARIZATION.HORIZON.name, POLARIZATION.VERTICAL.name}


def test_public_names_and_classes():
    for name in ("csv", "datetime", "time", "Enum", "Flag", "auto", "glob", "importlib", "json",
                 "logging", "Path", "Callable", "Union", "_Utils", "RetType", "RFMode",
                 "BeamType", "RetCode", "CellRFMode", "POL"):
        assert hasattr(tm, name), name
    assert tm.POL is POLARIZATION
    assert tm.RetType is RetType
    for cls in (tm.CalibrationTableManager, tm._QEXTableDB, tm.QEXTableDBError):
        assert cls.__module__ == "orvcore.qexdev.QEXTableManager"


def test_table_db_error_carries_its_result():
    err = tm.QEXTableDBError(RetCode.ERROR_DB_FEEDBACK, "no table")
    assert isinstance(err, Exception)
    assert str(err) == "no table"
    assert err.ret.RetCode is RetCode.ERROR_DB_FEEDBACK and err.ret.RetMsg == "no table"
    assert err.ret.RetData is None
    with pytest.raises(tm.QEXTableDBError):
        raise err
