"""Batch export and import of beam tables, as a hosting application's user interface uses
them, with stub device checks."""

import copy

import pytest

from beam_support import Host, file_table, manager, outcome

from orvcore.QEXPublic import RetCode
from orvcore.QEXUtils import RetType
from orvcore.qexdev.QEXTableManager import BTModeFilter, BTSetOption

NOT_READY = (RetCode.ERROR_BF_BEAM, "BeamTable is not ready")




def steering(theta=5, phi=370):
    return {"beam_description": "s", "beam_type": 0,
            "beam_config": {"db": -6, "theta": theta, "phi": phi}}


def channel_beam(board2_gain=1.5):
    boards = {f"board_{b}": {"common_db": 8.0,
                             **{f"channel_{c}": {"sw": 0, "db": 1.5, "deg": 90} for c in (1, 2, 3, 4)}}
              for b in (1, 2, 3, 4)}
    boards["board_2"]["channel_2"]["db"] = board2_gain
    return {"beam_description": "c", "beam_type": 1, "channel_config": boards}


def make_batch():
    return {"TX": {"1": steering()}, "RX": {"9": channel_beam()}}


@pytest.mark.parametrize("option", range(16))
def test_option_table(loaded, checks, option):
    batch = make_batch()
    r = loaded._setBatchBeamPattern(copy.deepcopy(batch), option, None)
    assert outcome(r) == (RetCode.OK, None)
    validate, get, save, replace = (bool(option & bit) for bit in (1, 2, 4, 8))
    checked = bool(checks.beam_calls) and len(checks.ic_calls) == 4
    assert checked or not (checks.beam_calls or checks.ic_calls)
    if not save:
        assert checked == validate
        assert r.RetData == (batch if get else None)
        assert loaded._BeamTable["TX"] == loaded._BeamTable["RX"] == {}
        return
    # Merging checks every beam on its way in; replacing only when asked to validate.
    assert checked == (validate or not replace)
    assert r.RetData == loaded._BeamTable == file_table(loaded)
    assert r.RetData["VERSION"] == "v2.0.0"
    phi = 370 if replace else 10  # merged beams store what the beam check answers
    assert loaded._BeamTable["TX"] == {"1": steering(phi=phi)}
    assert loaded._BeamTable["RX"] == {"9": channel_beam()}


def test_replace_drops_beams_the_batch_lacks(loaded):
    loaded.setBeamPattern(0, 3, 0, {"db": -6, "theta": 0, "phi": 0})
    r = loaded._setBatchBeamPattern({"TX": {"70": steering()}, "RX": {}},
                                    BTSetOption.UI_SAVE_REPLACE, None)
    assert r.RetCode is RetCode.OK
    assert file_table(loaded)["TX"] == {"70": steering()}


@pytest.mark.parametrize("mode_filter, keys", [
    (0, []), (BTModeFilter.TX, ["TX"]), (2, ["RX"]), (3, ["TX", "RX"]),
    (BTModeFilter.ALL, ["TX", "RX"]),
])
def test_export_filters_modes(loaded, mode_filter, keys):
    loaded.setBeamPattern(0, 1, 0, {"db": -6, "theta": 0, "phi": 0})
    r = loaded._getBatchBeamPattern(mode_filter)
    assert outcome(r) == (RetCode.OK, None)
    assert list(r.RetData) == keys
    assert all(r.RetData[k] == loaded._BeamTable[k] for k in keys)


def test_export_without_table(files_dir):
    assert outcome(manager()._getBatchBeamPattern()) == NOT_READY


def test_export_with_a_callback_loads_through_it(loaded):
    hosted = {"VERSION": "v2.0.0", "TX": {"4": steering()}, "RX": {}}
    host = Host(RetType(data=hosted))
    r = loaded._getBatchBeamPattern(BTModeFilter.TX, host)
    assert r.RetData == {"TX": hosted["TX"]}
    assert loaded._BeamTable == hosted
    assert host.calls[0]["func_name"] == "_load" and host.calls[0]["freq"] == 28
    refused = Host(RetType(RetCode.ERROR_BF_BEAM, "no table here"))
    assert outcome(loaded._getBatchBeamPattern(3, refused)) == \
        (RetCode.ERROR_BF_BEAM, "no table here")
    assert loaded._BeamTable is None
    assert outcome(loaded._getBatchBeamPattern()) == NOT_READY


def test_save_through_a_callback(loaded):
    before = file_table(loaded)
    host = Host(RetType(RetCode.ERROR, "host refused"))
    r = loaded._setBatchBeamPattern({"TX": {"1": steering()}}, BTSetOption.UI_SAVE_UPSERT, host)
    assert outcome(r) == (RetCode.ERROR, "host refused")
    assert host.calls == [{"func_name": "_saveToBeamTableFile", "new_table": loaded._BeamTable}]
    assert "1" in loaded._BeamTable["TX"] and file_table(loaded) == before


@pytest.mark.parametrize("batch, option, expected", [
    ({"TX": {"1": steering(theta=70)}}, 3,
     (RetCode.ERROR_BF_BEAM, "Set BeamAngle: Invalid theta: 70")),
    ({"RX": {"1": channel_beam(board2_gain=5.0)}}, 1,
     (RetCode.ERROR_BF_BEAM, "Checking board_2 gain list failed")),
    ({"TX": {"1": steering(theta=70)}, "RX": {}}, 13,
     (RetCode.ERROR_BF_BEAM, "Set BeamAngle: Invalid theta: 70")),
    ({"RX": {"5": channel_beam(board2_gain=5.0)}}, 5,
     (RetCode.ERROR_BF_BEAM,
      "BeamID_5: Checking channel config failed: Checking board_2 gain list failed")),
], ids=["export", "import", "save replace", "save upsert"])
def test_refused_batches_change_nothing(loaded, batch, option, expected):
    table, in_file = copy.deepcopy(loaded._BeamTable), file_table(loaded)
    assert outcome(loaded._setBatchBeamPattern(batch, option, None)) == expected
    assert loaded._BeamTable == table and file_table(loaded) == in_file


def test_merge_keeps_entries_before_a_refused_one_unsaved(loaded):
    batch = {"TX": {"1": steering(), "2": steering(theta=70)}}
    r = loaded._setBatchBeamPattern(batch, BTSetOption.SAVE, None)
    assert r.RetCode is RetCode.ERROR_BF_BEAM
    assert list(loaded._BeamTable["TX"]) == ["1"] and file_table(loaded)["TX"] == {}


def test_keys_that_are_no_mode_are_skipped(loaded, checks):
    batch = {"VERSION": "v2.0.0", "tx": None, "TX": {"not a number": steering()}}
    r = loaded._setBatchBeamPattern(batch, BTSetOption.UI_EXPORT, None)
    assert outcome(r) == (RetCode.OK, None) and r.RetData == batch
    assert len(checks.beam_calls) == 1


@pytest.mark.parametrize("batch, option, error", [
    ([], 1, TypeError),
    (None, 0, TypeError),
    ({}, 16, ValueError),
    ({}, -1, ValueError),
    ({"TX": None}, 1, TypeError),
    ({"RX": [1]}, 5, TypeError),
    ({"TX": {"x1": steering()}}, 5, ValueError),
    ({"TX": {"1": {"beam_type": 0}}}, 1, KeyError),
    ({"TX": {"1": {"beam_type": 1, "channel_config": {}}}}, 1, KeyError),
    ({"TX": {"1": steering()}}, 13, KeyError),
    ({"TX": {}, "RX": None}, 12, TypeError),
], ids=["list", "None", "option 16", "option -1", "section None", "section list",
        "id not decimal", "no beam_config", "no board", "replace without RX",
        "replace RX None"])
def test_malformed_batches_raise_and_change_nothing(loaded, batch, option, error):
    table, in_file = copy.deepcopy(loaded._BeamTable), file_table(loaded)
    with pytest.raises(error):
        loaded._setBatchBeamPattern(batch, option, None)
    assert loaded._BeamTable == table and file_table(loaded) == in_file


def test_undefined_filter_bits_raise(loaded):
    with pytest.raises(ValueError):
        loaded._getBatchBeamPattern(4)


@pytest.mark.parametrize("option", [BTSetOption.SAVE, BTSetOption.UI_SAVE_REPLACE])
def test_save_without_a_table_writes_nothing(files_dir, option):
    m = manager()
    assert outcome(m._setBatchBeamPattern({"TX": {}, "RX": {}}, option, None)) == NOT_READY
    assert list(files_dir.rglob("*")) == []
