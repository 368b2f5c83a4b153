"""Beam-table files through the Python API: names, the written form, loading current and
older documents, and loads handed to a host callback."""

import gc
import json
import logging

import pytest

from beam_support import (COMDR, DEV_TYPE, DR, ELEDR, FIXTURES, SN, Host, fixture_doc, manager,
    outcome, table_path, write_doc)

from orvcore.QEXPublic import BeamType, RetCode, RFMode
from orvcore.QEXUtils import RetType
from orvcore.qexdev.QEXTableManager import BeamPatternTableManager

GOLDEN = "Beam_Configuration_D2823E001-28_28GHz.json"
LOAD_FAILED = (RetCode.ERROR_BF_BEAM, "BeamTable loading exception")



@pytest.mark.parametrize("freq", [28, 28.0])
def test_fresh_table_is_the_golden_file(files_dir, freq):
    assert not (files_dir / "BeamTable").exists()
    m = manager()
    r = m._load(freq)
    assert outcome(r) == (RetCode.OK, None)
    path = table_path(files_dir, GOLDEN)
    # FREQ keeps the number as the caller gave it.
    golden = (FIXTURES / GOLDEN).read_bytes().replace(b'"FREQ": 28', f'"FREQ": {freq}'.encode())
    assert path.read_bytes() == golden
    assert r.RetData == json.loads(path.read_text()) == m._BeamTable
    assert m._BeamPatternTableManager__path == str(path)


@pytest.mark.parametrize("freq, kit, name", [
    (26.5, "", "Beam_Configuration_D2823E001-28_26.5GHz.json"),
    (27.75, "", "Beam_Configuration_D2823E001-28_27.75GHz.json"),
    (26.5, "K1", "Beam_Configuration_D2823E001-28_26.5GHz_K1.json"),
    (28.0, "Kit_2+v1.0", "Beam_Configuration_D2823E001-28_28GHz_Kit_2+v1.0.json"),
])
def test_one_file_per_frequency_and_kit(files_dir, caplog, freq, kit, name):
    caplog.set_level(logging.INFO, logger="BeamTbl")
    m = manager()
    assert m._load(freq, kit).RetCode is RetCode.OK
    assert sorted(p.name for p in (files_dir / "BeamTable").iterdir()) == [name]
    assert m._BeamTable["FREQ"] == freq and m._BeamTable["TESSEL_NAME"] == kit
    assert f"Loading Beam Table by: {freq:.1f}GHz, TESSEL_NAME: '{kit}'" in caplog.messages


def test_kit_change_takes_effect_at_the_next_load(files_dir):
    m = manager()
    m._load(26.5)
    m._updateTessel("K1")
    assert m._BeamPatternTableManager__path.endswith("_26.5GHz.json")
    m._load(26.5, "K1")
    assert m._BeamPatternTableManager__path.endswith("_26.5GHz_K1.json")


@pytest.mark.parametrize("sn, kit", [
    ("../D2823E001-28", ""), ("D28 23", ""), (SN, "my kit"), (SN, "Kit\u00e9"), (SN, "../K1"),
    (SN, "a/b"),
])
def test_names_that_cannot_be_file_names_are_refused(files_dir, sn, kit):
    m = manager(sn=sn)
    assert outcome(m._load(28, kit)) == LOAD_FAILED
    assert m._BeamTable is None
    assert list(files_dir.rglob("*")) == []


def test_current_document_is_taken_as_it_is_and_rewritten(files_dir, caplog, reading_locale):
    caplog.set_level(logging.INFO, logger="BeamTbl")
    doc = json.loads((FIXTURES / GOLDEN).read_text())
    doc.update(SN="OTHER", DEV_TYPE=99, FREQ=30.5, TESSEL_NAME="Kx")
    doc["TX"] = {"7": {"beam_description": "d\u00e9j\u00e0", "beam_type": 0,
                       "beam_config": {"db": -6.0, "theta": 1.25, "phi": 0}}}
    path = write_doc(files_dir, GOLDEN, doc, indent=4)
    r = manager()._load(28)
    assert outcome(r) == (RetCode.OK, None) and r.RetData == doc
    assert path.read_text(encoding="utf-8") == json.dumps(doc, indent=2, ensure_ascii=False)
    assert "Beam Table version: v2.0.0" in caplog.messages
    assert f"Loaded Beam Table from: {path}" in caplog.messages
    assert not any(m.startswith("Upgrade Beam Table") for m in caplog.messages)


# Members a table may carry beside its beams, in the forms json.dump writes and in others.
ODD_MEMBERS = {
    "text": "q\"b\\s/ \u0001\u001f\t\n\r\b\f\u007f d\u00e9j\u00e0 \u6f22 \U0001f600",
    "ints": [0, -1, 12345678901234567890123],
    "floats": [0.0, -0.0, 0.1, 100.0, 1.5e-07, 0.0001, 1e-05, 1e16, 1e22, 5e-324,
               123456789012345.6, 1234567890123456.0, 9007199254740993.0],
    "empty": [{}, [], ""],
    "deep": [[{"a": [1, {"b": None, "c": True, "d": False}]}]],
}


def as_dumped(doc):
    return json.dumps(doc, indent=2, ensure_ascii=False)


def with_raw_member(text, raw):
    """The text of a document with one more member, written as `raw` in the dump's layout."""
    return text[:-2] + ',\n  "raw": ' + raw + "\n}"


WRITTEN_FORMS = {
    "as json.dump writes it": as_dumped,
    "with escapes": lambda doc: json.dumps(doc, indent=2),
    "indent 4": lambda doc: json.dumps(doc, indent=4, ensure_ascii=False),
    "on one line": json.dumps,
    "CRLF line ends": lambda doc: as_dumped(doc).replace("\n", "\r\n"),
    "a trailing line end": lambda doc: as_dumped(doc) + "\n",
    "a key named twice": lambda doc: with_raw_member(as_dumped(doc), "1").replace(
        '"raw": 1', '"text": 1'),
    "numbers written otherwise": lambda doc: with_raw_member(
        as_dumped(doc), "[\n    1E5,\n    1.50,\n    -0,\n    0.10,\n    1e-5,\n    2.0e0\n  ]"),
    "escapes json.dump does not write": lambda doc: with_raw_member(
        as_dumped(doc), '"\\/ \\u0041 \\u00e9 \\u001F \\ud83d\\ude00"'),
}


@pytest.mark.parametrize("form", WRITTEN_FORMS.values(), ids=WRITTEN_FORMS.keys())
def test_the_write_back_is_what_json_dump_writes_whatever_the_text_read(files_dir, form):
    doc = fixture_doc(GOLDEN)
    doc["TX"] = {"7": {"beam_description": "d\u00e9j\u00e0", "beam_type": 0,
                       "beam_config": {"db": -6.0, "theta": 1.25, "phi": 0}}}
    doc["extra"] = ODD_MEMBERS
    path = table_path(files_dir, GOLDEN)
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_bytes(form(doc).encode("utf-8"))
    read = json.loads(path.read_text(encoding="utf-8"))
    r = manager()._load(28)
    assert outcome(r) == (RetCode.OK, None) and r.RetData == read
    assert path.read_text(encoding="utf-8") == as_dumped(read)


OLD_STEERING = {"beam_description": "", "beam_type": 0}


@pytest.mark.parametrize("kit, tx, rx", [
    ("K1",
     {"1": dict(OLD_STEERING, beam_config={"db": -6, "theta": 15, "phi": 90}),
      "2": dict(OLD_STEERING, beam_config={"db": -5.5, "theta": -20, "phi": 45})},
     {"4": dict(OLD_STEERING, beam_config={"db": -8, "theta": 0, "phi": 180})}),
    # Without a kit only beams that carried a type survive, with their own configuration.
    ("", {"2": dict(OLD_STEERING, beam_config={"db": -7.5, "theta": 0, "phi": 0})}, {}),
], ids=["with kit", "without kit"])
def test_document_before_1_1_0_is_upgraded(files_dir, kit, tx, rx):
    name = GOLDEN.replace(".json", f"_{kit}.json") if kit else GOLDEN
    path = write_doc(files_dir, name, fixture_doc("old_v1_0_0.json"), indent=4)
    r = manager()._load(28, kit)
    assert outcome(r) == (RetCode.OK, None)
    assert list(r.RetData) == ["SN", "VERSION", "DEV_TYPE", "FREQ", "TESSEL_NAME", "TX", "RX"]
    assert r.RetData == {"SN": SN, "VERSION": "v2.0.0", "DEV_TYPE": DEV_TYPE, "FREQ": 28,
                         "TESSEL_NAME": kit, "TX": tx, "RX": rx}
    assert json.loads(path.read_text()) == r.RetData


def test_document_of_1_1_0_converts_channel_beams(files_dir, caplog):
    caplog.set_level(logging.DEBUG, logger="BeamTbl")
    write_doc(files_dir, GOLDEN, fixture_doc("old_v1_1_0.json"))
    r = manager()._load(28)
    assert outcome(r) == (RetCode.OK, None)
    doc = r.RetData
    assert list(doc) == ["SN", "VERSION", "DEV_TYPE", "FREQ", "TESSEL_NAME", "TX", "RX"]
    assert doc["RX"] == {}
    assert list(doc["TX"]) == ["1", "3"]
    assert doc["TX"]["1"] == dict(OLD_STEERING, beam_config={"db": -6.0, "theta": 10, "phi": 30})
    beam = doc["TX"]["3"]
    assert list(beam) == ["beam_description", "beam_type", "channel_config"]
    assert list(beam["channel_config"]) == ["board_1", "board_2", "board_3", "board_4"]
    board1 = beam["channel_config"]["board_1"]
    assert list(board1) == ["common_db", "channel_1", "channel_2", "channel_3", "channel_4"]
    # 20.0 is above board 1's 10.0 + 3.5, so the board's limit is stored.
    assert board1["common_db"] is None
    assert board1["channel_1"] == {"sw": 0, "db": 13.5, "deg": 5}
    assert beam["channel_config"]["board_4"]["channel_4"] == {"sw": 1, "db": 1.0, "deg": 80}
    assert "Beam Table version: v1.1.0" in caplog.messages
    assert "Upgrade Beam Table version to 2.0.0" in caplog.messages
    assert any(m.startswith("[TX] Default channel config: ") for m in caplog.messages)
    assert any(m.startswith("Transfer config: [TX][3] ") for m in caplog.messages)


def old_channel_doc(change):
    doc = fixture_doc("old_v1_1_0.json")
    change(doc["TX_beam_list"][1]["channel_config"])
    return doc


@pytest.mark.parametrize("doc, expected", [
    (old_channel_doc(lambda chs: chs.pop()),
     (RetCode.ERROR_BF_BEAM_FILE,
      "TX BeamID:3: count of channel_config(15) not match with channel count(16)")),
    (old_channel_doc(lambda chs: chs.__setitem__(13, dict(chs[12]))),  # channel 3 twice as 4
     (RetCode.ERROR_BF_BEAM_FILE, "Can not find channel seq: 3")),
    ({"SN": SN, "TX_beam_list": [], "RX_beam_list": []}, LOAD_FAILED),
    ({"version": "v1.1.0", "TX_beam_list": []}, LOAD_FAILED),
    ([1, 2], LOAD_FAILED),
], ids=["channel count", "missing channel", "no version", "no RX list", "not an object"])
def test_documents_that_cannot_be_read_leave_the_file_alone(files_dir, caplog, doc, expected):
    path = write_doc(files_dir, GOLDEN, doc, indent=4)
    before = path.read_bytes()
    assert outcome(manager()._load(28)) == expected
    assert path.read_bytes() == before
    assert expected[1] in caplog.messages


def channel_entry(change=lambda boards: None):
    boards = {f"board_{b}": {"common_db": None,
                             **{f"channel_{c}": {"sw": 0, "db": 1.5, "deg": 90} for c in range(1, 5)}}
              for b in range(1, 5)}
    change(boards)
    return {"beam_description": "", "beam_type": 1, "channel_config": boards}


def steering_entry(**config):
    return {"beam_description": "", "beam_type": 0,
            "beam_config": dict({"db": -6, "theta": 0, "phi": 0}, **config)}


def current_doc(**sections):
    doc = json.loads((FIXTURES / GOLDEN).read_text())
    doc.update(sections)
    return doc


DAMAGED = {
    "TX empty list": current_doc(TX=[]),
    "TX null": current_doc(TX=None),
    "no RX": {k: v for k, v in current_doc().items() if k != "RX"},
    "entry not a mapping": current_doc(TX={"1": 5}),
    "no beam type": current_doc(RX={"3": {"beam_config": {"db": 0, "theta": 0, "phi": 0}}}),
    "unknown beam type": current_doc(TX={"1": dict(steering_entry(), beam_type=7)}),
    "beam type as text": current_doc(TX={"1": dict(steering_entry(), beam_type="0")}),
    "steering without config": current_doc(TX={"1": {"beam_type": 0}}),
    "gain as text": current_doc(TX={"1": steering_entry(db="-6")}),
    "angle not finite": current_doc(TX={"1": steering_entry(theta=float("nan"))}),
    "gain past 64 bits": current_doc(TX={"1": steering_entry(db=2**64)}),
    "board missing": current_doc(RX={"2": channel_entry(lambda b: b.pop("board_4"))}),
    "channel missing": current_doc(
        RX={"2": channel_entry(lambda b: b["board_2"].pop("channel_3"))}),
    "switch not an integer": current_doc(
        RX={"2": channel_entry(lambda b: b["board_1"]["channel_1"].update(sw=0.5))}),
    "common gain as text": current_doc(
        RX={"2": channel_entry(lambda b: b["board_3"].update(common_db="x"))}),
}


@pytest.mark.parametrize("doc", DAMAGED.values(), ids=DAMAGED.keys())
def test_current_documents_of_the_wrong_shape_are_refused(files_dir, caplog, doc):
    path = write_doc(files_dir, GOLDEN, doc, indent=4)
    before = path.read_bytes()
    m = manager()
    assert outcome(m._load(28)) == LOAD_FAILED
    assert path.read_bytes() == before and m._BeamTable is None
    # Nothing raises afterwards: every operation finds no table.
    not_ready = (RetCode.ERROR_BF_BEAM, "BeamTable is not ready")
    assert outcome(m.getBeamPattern(RFMode.TX, 1)) == not_ready
    assert outcome(m.getBeamPattern(RFMode.RX, 2)) == not_ready
    assert outcome(m.setBeamPattern(RFMode.TX, 1, BeamType.CHANNEL)) == not_ready
    assert outcome(m._getBatchBeamPattern()) == not_ready


def test_a_well_formed_current_document_serves_every_beam(files_dir):
    doc = current_doc(TX={"1": steering_entry(db=-6.5), "99": steering_entry()},
                      RX={"2": channel_entry()})
    write_doc(files_dir, GOLDEN, doc)
    m = manager()
    assert outcome(m._load(28)) == (RetCode.OK, None)
    assert m.getBeamPattern(RFMode.TX, 1).RetData == doc["TX"]["1"]
    assert m.getBeamPattern(RFMode.RX, 2).RetData == doc["RX"]["2"]
    assert m.getBeamPattern(RFMode.RX, 1).RetCode is RetCode.OK


@pytest.mark.parametrize("collecting", [True, False], ids=["gc on", "gc off"])
def test_a_loaded_table_is_the_callers_own_and_the_collector_is_left_as_found(files_dir,
                                                                              collecting):
    doc = current_doc(TX={"1": steering_entry(db=-6.5)}, RX={"2": channel_entry()})
    write_doc(files_dir, GOLDEN, doc)
    m = manager()
    was_collecting = gc.isenabled()
    (gc.enable if collecting else gc.disable)()
    try:
        table = m._load(28).RetData
        seen = m._BeamTable
        assert gc.isenabled() is collecting
    finally:
        (gc.enable if was_collecting else gc.disable)()
    assert table == seen == doc and table is not seen
    table["TX"]["1"]["beam_config"]["db"] = 0
    seen["RX"].clear()
    assert m._BeamTable == doc
    assert m.getBeamPattern(RFMode.TX, 1).RetData == doc["TX"]["1"]


def test_a_loaded_table_shares_its_field_names_as_json_load_does(files_dir):
    # A thousand beam ids come first, as in a large table: the names after them are shared too.
    doc = current_doc(TX={str(i): steering_entry() for i in range(1, 1200)},
                      RX={"2": channel_entry(), "4": channel_entry()})
    write_doc(files_dir, GOLDEN, doc)
    m = manager()
    for table in (m._load(28).RetData, m._BeamTable):
        first, second = (table["RX"][i]["channel_config"]["board_4"] for i in ("2", "4"))
        assert table == doc
        assert all(a is b for a, b in zip(first, second))
        assert all(a is b for a, b in zip(first["channel_4"], second["channel_4"]))


@pytest.mark.parametrize("folder, expected", [
    (True, LOAD_FAILED),
    # Without the folder the name is only refused when the fresh table is written.
    (False, (RetCode.ERROR_BF_BEAM_FILE, "BeamFile saving exception")),
], ids=["folder present", "folder missing"])
def test_a_kit_name_too_long_for_the_file_system_fails_the_load(files_dir, folder, expected):
    if folder:
        (files_dir / "BeamTable").mkdir()
    assert outcome(manager()._load(28, "K" * 300)) == expected
    assert [p.name for p in files_dir.rglob("*")] == ["BeamTable"]


@pytest.mark.parametrize("text", [
    "{ not json",
    # A table followed by a NUL and more: json.loads refuses the whole text ("Extra data").
    (FIXTURES / GOLDEN).read_text(encoding="utf-8") + "\x00{}",
], ids=["not json", "text after a NUL"])
def test_text_that_is_not_json_fails_and_leaves_no_table(files_dir, text):
    path = table_path(files_dir, GOLDEN)
    path.parent.mkdir()
    path.write_text(text, encoding="utf-8")
    m = manager()
    assert outcome(m._load(28.0)) == LOAD_FAILED
    assert m._BeamTable is None
    assert (m._BeamPatternTableManager__freq, m._BeamPatternTableManager__tessel) == (28.0, "")
    assert path.read_text(encoding="utf-8") == text


def test_failed_write_back_is_reported(files_dir):
    write_doc(files_dir, GOLDEN, fixture_doc("old_v1_0_0.json"))
    # The upgrade writes the device type into the document; JSON cannot hold this one.
    bad = BeamPatternTableManager(SN, object(), 64, (4, 1, 4), None)
    bad._updateFreq(28, DR, COMDR, ELEDR)
    r = bad._load(28)
    assert outcome(r) == (RetCode.ERROR_BF_BEAM_FILE, "BeamFile saving exception")
    assert bad._BeamTable["VERSION"] == "v2.0.0"
    assert json.loads(table_path(files_dir, GOLDEN).read_text())["version"] == "v1.0.0"


@pytest.mark.parametrize("web", [False, True], ids=["local", "web"])
def test_load_with_a_callback_hands_the_request_over(files_dir, web):
    answer = RetType(RetCode.OK, None, {"TX": {}, "RX": {}})
    host = Host(answer)
    m = manager(web=web)
    assert m._load(26.5, "K1", host) is answer
    assert host.calls == [{"func_name": "_load", "freq": 26.5, "tessel": "K1",
                           "devtype": DEV_TYPE, "num_beam": 64, "rf_layout": (4, 1, 4),
                           "check_funcs": None}]
    assert [list(kw) for kw in host.calls] == [["func_name", "freq", "tessel", "devtype",
                                                "num_beam", "rf_layout", "check_funcs"]]
    assert m._BeamTable is None
    assert list(files_dir.rglob("*")) == []


def test_web_mode_has_no_file(files_dir):
    m = manager(web=True)
    assert outcome(m._load(28)) == LOAD_FAILED
    for name in ("_BeamPatternTableManager__path", "_BeamPatternTableManager__defaultDir"):
        with pytest.raises(AttributeError):
            getattr(m, name)
    assert list(files_dir.rglob("*")) == []


def test_construction():
    m = BeamPatternTableManager(SN, DEV_TYPE, 64, lambda: (4, 1, 4), None)
    assert m._BeamPatternTableManager__totalCH == 16
    assert m._BeamPatternTableManager__func_beam_checking is None
    assert m._BeamPatternTableManager__func_ic_gain_checking is None
    assert m.getBeamIdStorage().RetData == 64
    funcs = [print, len, "ignored"]
    m = BeamPatternTableManager(SN, DEV_TYPE, 8, (2, 2, 4), funcs)
    assert m._BeamPatternTableManager__func_beam_checking is print
    assert m._BeamPatternTableManager__totalCH == 16
    with pytest.raises(ValueError):
        BeamPatternTableManager(SN, DEV_TYPE, 8, (2, 2), None)
    with pytest.raises(IndexError):
        BeamPatternTableManager(SN, DEV_TYPE, 8, (2, 2, 4), [print])
