"""Default beams, saving, beam lookup and editing of one beam through the Python API, with
stub device checks."""

import collections
import copy
import io
import json
import logging

import pytest

from beam_support import COMDR, DR, ELEDR, Checks, Host, file_table, manager, outcome

from orvcore.QEXPublic import BeamType, RetCode, RFMode
from orvcore.QEXUtils import RetType

EDIT_FAILED = (RetCode.ERROR_BF_BEAM, "SetBeamPattern exception")
SAVE_FAILED = (RetCode.ERROR_BF_BEAM_FILE, "BeamFile saving exception")




def channel_default(mode=RFMode.TX, groups=4):
    channel = lambda g: {"sw": 0, "db": ELEDR[mode.value][g], "deg": 0}  # noqa: E731
    return {"beam_description": "", "beam_type": 1, "channel_config": {
        f"board_{g + 1}": {"common_db": COMDR[mode.value][g][1],
                           **{f"channel_{c}": channel(g) for c in range(1, 5)}}
        for g in range(groups)}}


# ---- defaults and saving ------------------------------------------------------------------------

def test_unstored_beam_answers_the_channel_default(loaded):
    first = loaded.getBeamPattern(RFMode.TX, 5)
    assert outcome(first) == (RetCode.OK, None)
    assert first.RetData == channel_default()
    assert [b["common_db"] for b in first.RetData["channel_config"].values()] == \
        [10.0, 11.0, 10.0, 10.5]
    assert [b["channel_3"]["db"] for b in first.RetData["channel_config"].values()] == \
        [3.5, 1.0, 3.5, 2.5]
    second = loaded.getBeamPattern(0, 5)
    assert second.RetData == first.RetData and second.RetData is not first.RetData
    assert loaded._BeamTable["TX"] == {}


def test_steering_default_fills_the_callers_mapping(loaded):
    beam = {"keep": 1, "channel_config": "stays"}
    loaded._BeamPatternTableManager__generateDefaultBeam(beam, BeamType.BEAM, RFMode.TX)
    assert beam == {"keep": 1, "channel_config": "stays", "beam_description": "",
                    "beam_type": 0, "beam_config": {"db": -5, "theta": 0, "phi": 0}}


def test_boards_with_two_ics_take_ranges_per_ic(files_dir, checks):
    m = manager(checks, layout=(2, 2, 4))
    m._load(28)
    assert m.getBeamPattern(RFMode.RX, 1).RetData == channel_default(RFMode.RX)
    assert outcome(m.setBeamPattern(RFMode.RX, 1, BeamType.CHANNEL)) == (RetCode.OK, None)
    assert [call[1] for call in checks.ic_calls] == [0, 1, 2, 3]


def test_save_writes_the_given_table_or_the_loaded_one(loaded):
    # CPython's json.dump is the oracle of the written text.
    other = {"VERSION": "v2.0.0", "note": "na\u00efve \u2713", "x": [1.0, 1e-05, 1e16, None]}
    assert outcome(loaded._saveToBeamTableFile(new_table=other)) == (RetCode.OK, None)
    oracle = io.StringIO()
    json.dump(other, oracle, indent=2, ensure_ascii=False)
    with open(loaded._BeamPatternTableManager__path, encoding="utf-8") as f:
        assert f.read() == oracle.getvalue()
    assert loaded._BeamTable["TX"] == {}
    loaded._saveToBeamTableFile()
    assert file_table(loaded) == loaded._BeamTable


class HidesAKey(dict):
    def items(self):
        return [(k, v) for k, v in super().items() if k != "hidden"]


class BackwardsList(list):
    def __iter__(self):
        return iter(self[::-1])


def reordered():
    table = collections.OrderedDict(VERSION="v2.0.0", TX={}, RX={})
    table.move_to_end("VERSION")
    return table


SUBCLASS_TABLES = {
    "an OrderedDict reordered": reordered,
    "a dict whose items() hides a key": lambda: HidesAKey(VERSION="v2.0.0", hidden=1),
    "a list subclass's own iteration": lambda: {"VERSION": "v2.0.0",
                                                 "x": BackwardsList([1, 2, 3])},
    "items() giving no pairs": lambda: {"VERSION": "v2.0.0",
                                        "x": type("Bad", (dict,), {"items": lambda s: [1]})(a=1)},
}


@pytest.mark.parametrize("make", SUBCLASS_TABLES.values(), ids=SUBCLASS_TABLES.keys())
def test_save_reads_a_new_table_as_json_dump_reads_it(loaded, make):
    before = open(loaded._BeamPatternTableManager__path, encoding="utf-8").read()
    oracle = io.StringIO()
    try:
        json.dump(make(), oracle, indent=2, ensure_ascii=False)
    except (TypeError, ValueError):
        assert outcome(loaded._saveToBeamTableFile(new_table=make())) == SAVE_FAILED
        oracle = io.StringIO(before)
    else:
        assert outcome(loaded._saveToBeamTableFile(new_table=make())) == (RetCode.OK, None)
    with open(loaded._BeamPatternTableManager__path, encoding="utf-8") as f:
        assert f.read() == oracle.getvalue()


def test_save_with_a_callback_touches_no_file(loaded):
    before = file_table(loaded)
    answer = RetType(RetCode.ERROR, "host refused")
    host = Host(answer)
    assert loaded._saveToBeamTableFile(host) is answer
    assert loaded._saveToBeamTableFile(host, {"TX": {}}) is answer
    assert host.calls == [{"func_name": "_saveToBeamTableFile"},
                          {"func_name": "_saveToBeamTableFile", "new_table": {"TX": {}}}]
    assert file_table(loaded) == before


def test_failed_saves_are_reported(files_dir, caplog):
    # JSON cannot hold the device type, so neither the fresh table nor a save can be written.
    from orvcore.qexdev.QEXTableManager import BeamPatternTableManager
    m = BeamPatternTableManager("SN1", object(), 64, (4, 1, 4), Checks().funcs())
    m._updateFreq(28, DR, COMDR, ELEDR)
    assert outcome(m._load(28)) == SAVE_FAILED
    assert m._BeamTable["TX"] == {}
    assert not list((files_dir / "BeamTable").iterdir())
    assert "BeamFile saving exception" in caplog.messages
    # The edit stays in memory and is reported as not saved.
    r = m.setBeamPattern(RFMode.TX, 1, BeamType.BEAM, {"db": -6, "theta": 0, "phi": 0})
    assert outcome(r) == SAVE_FAILED
    assert m._BeamTable["TX"]["1"]["beam_config"]["db"] == -6


def test_nothing_is_saved_without_a_table(files_dir):
    m = manager()
    assert outcome(m._saveToBeamTableFile()) == SAVE_FAILED


# ---- lookup -----------------------------------------------------------------------------------

def test_lookup_needs_a_table(files_dir, caplog):
    m = manager()
    assert outcome(m.getBeamIdStorage()) == (RetCode.OK, None)
    assert m.getBeamIdStorage().RetData == 64
    assert outcome(m.getBeamPattern(RFMode.TX, 1)) == (RetCode.ERROR_BF_BEAM,
                                                       "BeamTable is not ready")
    assert "BeamTable is not ready" in caplog.messages


@pytest.mark.parametrize("beam_id", [0, -1, 65])
def test_ids_outside_the_storage_are_refused(loaded, caplog, beam_id):
    r = loaded.getBeamPattern(RFMode.RX, beam_id)
    assert outcome(r) == (RetCode.ERROR_BF_BEAM, f"Invaid beam id: {beam_id}")
    assert f"Invaid beam id: {beam_id}" in caplog.messages
    assert loaded.getBeamPattern(RFMode.RX, 64).RetCode is RetCode.OK


# ---- editing --------------------------------------------------------------------------------

STEERING = {"db": -6, "theta": 10, "phi": 400}


def stored(m, beam_id, mode="TX"):
    return m._BeamTable[mode].get(str(beam_id))


def test_steering_beam_stores_what_the_check_answers(loaded, checks):
    r = loaded.setBeamPattern(RFMode.TX, 3, BeamType.BEAM, STEERING, description="d\u00e9")
    assert outcome(r) == (RetCode.OK, None) and r.RetData is None
    expected = {"beam_description": "d\u00e9", "beam_type": 0,
                "beam_config": {"db": -6, "theta": 10, "phi": 40}}
    assert stored(loaded, 3) == expected
    assert file_table(loaded)["TX"]["3"] == expected
    assert checks.beam_calls == [(RFMode.TX, -6, 10, 400, None)]
    # Without a configuration the stored values are checked again.
    assert loaded.setBeamPattern(0, 3, 0).RetCode is RetCode.OK
    assert checks.beam_calls[-1] == (RFMode.TX, -6, 10, 40, None)


def test_steering_refused_by_the_check_is_answered_unchanged(loaded):
    r = loaded.setBeamPattern(RFMode.TX, 3, BeamType.BEAM, dict(STEERING, theta=70))
    assert outcome(r) == (RetCode.ERROR_BF_BEAM, "Set BeamAngle: Invalid theta: 70")
    assert stored(loaded, 3) is None


def with_steering_beam(m):
    m.setBeamPattern(RFMode.TX, 2, BeamType.BEAM, STEERING)
    return copy.deepcopy(m._BeamTable), file_table(m)


def test_channel_request_without_settings_resets_a_steering_beam(loaded):
    with_steering_beam(loaded)
    assert outcome(loaded.setBeamPattern(RFMode.TX, 2, BeamType.CHANNEL)) == (RetCode.OK, None)
    assert stored(loaded, 2) is None and "2" not in file_table(loaded)["TX"]
    assert loaded.getBeamPattern(RFMode.TX, 2).RetData == channel_default()


def board(**channels):
    return {"board_2": channels}


@pytest.mark.parametrize("beam_type, config", [
    (BeamType.BEAM, {"db": -6, "theta": 10}),                 # no phi
    (BeamType.CHANNEL, board(channel_1={"db": 0.5})),         # a steering beam has no boards
    (BeamType.CHANNEL, {}),                                   # validation cannot read it
    (BeamType.CHANNEL, {"board_9": {"common_db": 1.0}}),
    (BeamType.CHANNEL, {"board_2": None}),
    (5, None),                                                # no such type
], ids=["no phi", "channel on steering", "empty on steering", "board 9", "board None",
        "type 5"])
def test_edits_that_fail_leave_table_and_file_alone(loaded, caplog, beam_type, config):
    table, in_file = with_steering_beam(loaded)
    assert outcome(loaded.setBeamPattern(RFMode.TX, 2, beam_type, config)) == EDIT_FAILED
    assert loaded._BeamTable == table and file_table(loaded) == in_file
    assert "SetBeamPattern exception" in caplog.messages


@pytest.mark.parametrize("stored_first", [False, True], ids=["default beam", "stored beam"])
def test_gain_the_check_cannot_read_fails_without_removing_the_beam(loaded, caplog,
                                                                    stored_first):
    if stored_first:
        loaded.setBeamPattern(RFMode.TX, 4, BeamType.CHANNEL)
    table = copy.deepcopy(loaded._BeamTable)
    r = loaded.setBeamPattern(RFMode.TX, 4, BeamType.CHANNEL, board(channel_1={"db": "1.0"}))
    assert outcome(r) == EDIT_FAILED
    assert loaded._BeamTable == table
    assert "Invalid channel config" in caplog.messages


def test_channel_gain_refused_on_board_2(loaded, checks, caplog):
    r = loaded.setBeamPattern(RFMode.TX, 5, BeamType.CHANNEL, board(channel_3={"db": 5.0}))
    message = "BeamID_5: Checking channel config failed: Checking board_2 gain list failed"
    assert outcome(r) == (RetCode.ERROR_BF_BEAM, message)
    assert [call[1] for call in checks.ic_calls] == [0, 1]
    assert checks.ic_calls[1] == (RFMode.TX, 1, [1.0, 1.0, 5.0, 1.0], 11.0)
    assert stored(loaded, 5) is None
    assert message in caplog.messages and "Checking board_2 gain list failed" in caplog.messages


def test_channel_settings_merge_into_the_current_entry(loaded, checks):
    # Integer mode and type, a real id (beam 2); a channel given with only "db" replaces the
    # whole record, and a key beyond the channels is added unchecked.
    config = {"board_2": {"common_db": None, "channel_1": {"db": 0.5}, "channel_5": {"x": 1}}}
    r = loaded.setBeamPattern(1, 2.7, 1, config, save=False)
    assert outcome(r) == (RetCode.OK, None)
    expected = channel_default(RFMode.RX)
    expected["channel_config"]["board_2"].update(config["board_2"])
    assert stored(loaded, 2, "RX") == expected
    assert checks.ic_calls[1] == (RFMode.RX, 1, [0.5, 2.0, 2.0, 2.0], None)
    assert file_table(loaded)["RX"] == {}


def test_steering_request_replaces_a_channel_beam(loaded):
    loaded.setBeamPattern(RFMode.TX, 6, BeamType.CHANNEL, description="old")
    assert stored(loaded, 6)["beam_description"] == "old"
    loaded.setBeamPattern(RFMode.TX, 6, BeamType.BEAM, STEERING)
    assert stored(loaded, 6) == {"beam_description": "", "beam_type": 0,
                                 "beam_config": {"db": -6, "theta": 10, "phi": 40}}


def test_edit_needs_a_table_and_a_valid_id(files_dir, loaded):
    assert outcome(manager().setBeamPattern(RFMode.TX, 1, BeamType.BEAM)) == \
        (RetCode.ERROR_BF_BEAM, "BeamTable is not ready")
    assert outcome(loaded.setBeamPattern(RFMode.TX, 0, BeamType.BEAM)) == \
        (RetCode.ERROR_BF_BEAM, "Invaid beam id: 0")


@pytest.mark.parametrize("kw", [{"beamId": "1"}, {"config": [1]}, {"description": 5}])
def test_arguments_of_the_wrong_kind_raise(loaded, kw):
    args = dict(mode=RFMode.TX, beamId=1, beamType=BeamType.BEAM) | kw
    with pytest.raises(TypeError):
        loaded.setBeamPattern(**args)


def test_web_mode_edit_stays_in_memory(files_dir):
    m = manager(web=True)
    m._BeamTable = {"TX": {}, "RX": {}}
    r = m.setBeamPattern(RFMode.TX, 1, BeamType.BEAM, STEERING)
    assert outcome(r) == SAVE_FAILED
    assert stored(m, 1)["beam_config"]["phi"] == 40
    assert outcome(m.setBeamPattern(RFMode.TX, 1, BeamType.BEAM, save=False)) == \
        (RetCode.OK, None)


def test_check_logs(loaded, caplog):
    caplog.set_level(logging.DEBUG, logger="BeamTbl")
    loaded.setBeamPattern(RFMode.TX, 1, BeamType.CHANNEL)
    assert "Checking board_1 gain list: [3.5, 3.5, 3.5, 3.5] with common gain: 10.0" in \
        caplog.messages
    assert "Checked  board_4 gain list: [2.5, 2.5, 2.5, 2.5]" in caplog.messages
    assert any(m.startswith("Set/update beam:1 pattern -> {") for m in caplog.messages)
