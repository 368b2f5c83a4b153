"""Calibration tables through the Python API: reading CSV files and streams, the JSON form,
table location and the lookups the beamformer drivers make."""

import dataclasses
import io
import itertools
import json
import logging

import pytest

from link_fixtures import logged_failure
from tables_support import cali_tables

from orvcore.qexdev.QEXTableManager import CalibrationTableManager, trill_cali
from orvcore.QEXPublic import CellRFMode, RetCode, RFMode

pytestmark = pytest.mark.usefixtures("no_db")

CaliTable = cali_tables.CaliTable


def manager(table: CaliTable, freq=None, **kw):
    return CalibrationTableManager(table.sn, table.freq if freq is None else freq,
                                   lambda: (table.boards, table.ics, table.channels), **kw)


def parsed(folder, table: CaliTable, **kw):
    table.write(folder)
    m = manager(table, **kw)
    r = m.parse(table.freq)
    assert r.RetCode is RetCode.OK, str(r)
    return m


# ---- reading ---------------------------------------------------------------------------------

@pytest.mark.parametrize("table", [CaliTable(), cali_tables.four_board_table(gains=(0.0, 1.5))],
                         ids=["one board", "four boards"])
def test_complete_table_builds_the_expected_tree(files_dir, table, caplog, reading_locale):
    caplog.set_level(logging.DEBUG, logger="CaliTbl")
    path = table.write(files_dir)
    m = manager(table)
    r = m.parse(table.freq)
    assert r.RetCode is RetCode.OK and r.RetMsg is None and r.RetData is None
    assert cali_tables.is_close_tree(m._CaliTable, table.tree())
    assert m.path_cali == str(path)
    messages = [(r.name, r.levelname, r.getMessage()) for r in caplog.records]
    assert ("CaliTbl", "INFO", f"Cali file path: {path}") in messages
    assert ("CaliTbl", "INFO", f"{path} parsing done") in messages
    assert ("CaliTbl", "DEBUG", "TXmode DR: {-10.000000~-5.000000}") in messages


@dataclasses.dataclass
class HugeNumbers(CaliTable):
    """Integer cells past 64 bits, and gains whose tenths are."""
    gains: tuple = (0.0, 9.3e17, -1e19)
    phases: tuple = (45, 2**64)

    def offset(self, board, ic, ch, mode):
        return super().offset(board, ic, ch, mode) * 10**20 + 2**63

    def datum(self, chain, mode, ch, gain, phase, step):
        regs, other, *meas = super().datum(chain, mode, ch, 0.0, 0, step)
        return [regs + 2**64, -other - 2**63 - 1, *meas]


def test_integer_cells_and_gain_keys_are_pythons_integers_at_any_size(files_dir):
    table = HugeNumbers()
    m = parsed(files_dir, table)
    assert m._CaliTable == table.tree()
    data = m._CaliTable["BOARD_1"]["TX"]["DATA_CHIP_1"]["COM_2"]
    assert data["1_9300000000000000000_45"] == table.datum(1, "TX", 1, 9.3e17, 45, 2)
    assert f"2_-100000000000000000000_{2**64}" in data


def test_nuls_inside_a_line_are_dropped_from_its_cells(files_dir):
    table = CaliTable()
    table.write(files_dir, text=cali_tables.with_cell(table, "OFFSET_TX", 1, "\x001\x002"))
    m = manager(table)
    assert m.parse(28).RetCode is RetCode.OK
    assert m._CaliTable["BOARD_1"]["TX"]["OFFSET_CHIP_1"]["CHANNEL_1"] == 12


@pytest.mark.parametrize("variant, code, msg", [
    ("missing_end", RetCode.ERROR_BF_CALI_PARSE, "cali file is broken"),
    ("missing_tc_rows", RetCode.OK, None),  # a table may lack them; _getTC then fails
    ("missing_offsets", RetCode.OK, None),
    ("bad_offset_number", RetCode.ERROR_BF_CALI_PARSE, "parse exception"),
    ("bad_data_number", RetCode.ERROR_BF_CALI_PARSE, "parse exception"),
    ("bad_dr_number", RetCode.ERROR_BF_CALI_PARSE, "parse exception"),
])
def test_broken_variants(files_dir, variant, code, msg):
    table = CaliTable()
    table.write(files_dir, text=cali_tables.broken_variants(table)[variant])
    r = manager(table).parse(28)
    assert (r.RetCode, r.RetMsg) == (code, msg)


@pytest.mark.parametrize("change, logged", [
    ({"ver": "1.9.9"}, "Version of Cali table is too low, please upgrade it."),
    ({"sn": "OTHER1"}, "Wrong SN!"),
    ({"fcenter": "27.5"}, "Wrong Freq"),
])
def test_header_check_failures(files_dir, change, logged, caplog):
    table = CaliTable(**change)
    text = table.text()
    m = manager(CaliTable())
    r = m.parse(28, io.StringIO(text))
    assert (r.RetCode, r.RetMsg) == (RetCode.ERROR_BF_CALI_PARSE, "cali file is broken")
    assert f"[RetType] ERROR_BF_CALI_INCOMPLTE, {logged}" in caplog.messages
    assert "cali file is broken" in caplog.messages


def test_missing_file_and_unreadable_stream(files_dir, caplog):
    caplog.set_level(logging.INFO, logger="CaliTbl")
    m = manager(CaliTable())
    r = m.parse(28)
    assert (r.RetCode, r.RetMsg) == (RetCode.ERROR_BF_CALI_PATH, "Can not find file for Cali table")
    assert "Cali file path: False" in caplog.messages
    for unreadable in (lambda: io.BytesIO(CaliTable().text().encode()), lambda: 5):
        caplog.clear()
        r = m.parse(28, unreadable())
        assert (r.RetCode, r.RetMsg) == (RetCode.ERROR_BF_CALI_PARSE, "parse exception")
        # Logged as the error reading it raised, as Python's own join raises it.
        with pytest.raises(TypeError) as raised:
            "".join(unreadable())
        failure = logged_failure(caplog, "parse exception").exc_info[1]
        assert (type(failure), str(failure)) == (TypeError, str(raised.value))
    # Taken line by line, as a file is: an endless iterable's first item that is no text ends
    # the read (a list of all it gives was made first, without bound).
    caplog.clear()
    r = m.parse(28, itertools.repeat(b"line\n"))
    assert (r.RetCode, r.RetMsg) == (RetCode.ERROR_BF_CALI_PARSE, "parse exception")
    failure = logged_failure(caplog, "parse exception").exc_info[1]
    assert str(failure) == "sequence item 0: expected str instance, bytes found"


def test_stream_or_line_list_is_read_like_a_file(files_dir):
    table = CaliTable()
    m = manager(table)
    stream = io.StringIO(table.text())
    assert m.parse(29, stream).RetCode is RetCode.OK  # checked against the recorded 28
    assert not stream.closed
    assert cali_tables.is_close_tree(m._CaliTable, table.tree())
    assert m._CalibrationTableManager__freq == 28
    assert m.path_cali == ""
    lines = table.text().splitlines(keepends=True)
    assert manager(table).parse(28, lines).RetCode is RetCode.OK


def test_json_export_matches_cpython(files_dir):
    table = CaliTable(realver="2.3.1-ü€", gains=(0.0, 0.05, 1.15), phases=(0, 45))
    path = table.write(files_dir)
    m = manager(table)
    assert m.parse(28, exportToJson=True).RetCode is RetCode.OK
    out = path.with_suffix(".json")
    expected = io.StringIO()
    json.dump(m._CaliTable, expected, indent=4, ensure_ascii=False)
    assert out.read_text(encoding="utf-8") == expected.getvalue()
    assert json.loads(out.read_text(encoding="utf-8")) == m._CaliTable

    # A failed reading leaves the good export alone.
    table.write(files_dir, text=cali_tables.without_rows(table, "END"))
    assert m.parse(28, exportToJson=True).RetCode is RetCode.ERROR_BF_CALI_PARSE
    assert out.read_text(encoding="utf-8") == expected.getvalue()
    assert sorted(p.name for p in files_dir.iterdir()) == [path.name, out.name]


# ---- location and information -----------------------------------------------------------------

def test_file_search_and_frequency_lists(files_dir):
    for name in ("SN1_28GHz.csv", "SN1_26.5GHz.csv", "SN1_28GHz.csv.bak", "SN10_27GHz.csv",
                 "SN1_29GHz.json"):
        (files_dir / name).write_text("")
    m = CalibrationTableManager("SN1", 28.0, lambda: (1, 1, 4))
    assert m.defaultDir == files_dir
    assert m._freq_list == [26.5, 27.0, 28.0]
    assert m._searchCaliFile() == str(files_dir / "SN1_28GHz.csv")
    assert m._searchCaliFile(".json") is False and m._freq_list == [29.0]
    assert m.checkCaliTableLocation().RetData is True
    assert m.getFrequencyList().RetData == [26.5, 27.0, 28.0]
    (files_dir / "SN1_30GHz.csv").write_text("")
    assert m.getFrequencyList().RetData == [26.5, 27.0, 28.0]
    assert m.getFrequencyList(force_refresh=True).RetData == [26.5, 27.0, 28.0, 30.0]
    empty = CalibrationTableManager("SN2", 28, lambda: (1, 1, 4))
    assert empty._freq_list == [] and empty.checkCaliTableLocation().RetData is False
    assert CalibrationTableManager("SN*", 28, lambda: (1, 1, 4))._freq_list == []


def test_raw_json_is_loaded_and_printed(files_dir, capsys, reading_locale):
    (files_dir / "SN1_26.5GHz.json").write_text('{"VER": "2.2.0"}')
    (files_dir / "SN1_28GHz.json").write_text('{"VER": "2.4.0", "x": [1.5, null]}')
    (files_dir / "SN1_31GHz.csv").write_text("")
    m = CalibrationTableManager("SN1", 28, lambda: (1, 1, 4))
    assert m.queryCaliTableVer().RetCode is RetCode.ERROR_BF_CALI_INCOMPLTE
    r = m.parseRawJson()
    assert r.RetCode is RetCode.OK and r.RetData is None
    assert capsys.readouterr().out == "{'VER': '2.4.0', 'x': [1.5, None]}\n"
    assert m._CaliTable == {"VER": "2.4.0", "x": [1.5, None]}
    assert m._freq_list == [26.5, 28.0]
    assert m.queryCaliTableVer().RetData == "2.4.0"
    other = CalibrationTableManager("SN1", 27, lambda: (1, 1, 4))
    r = other.parseRawJson()
    assert (r.RetCode, r.RetMsg) == (RetCode.ERROR_BF_CALI_PARSE, "cali file error")


@pytest.mark.parametrize("content, message", [
    (b'{"VER": "2.4.0"}\x00{"VER": "9.9.9"}', "Extra data: line 1 column 17 (char 16)"),
    # A text file's line endings are read as "\n", so positions count them as one character.
    (b'{"VER": "2.4.0",\r\n "x": [1,\r\n 2,, 3]}', "Expecting value: line 3 column 4 (char 30)"),
    (b'{"VER": "2.4.0"\r "x": 1}', "Expecting ',' delimiter: line 2 column 2 (char 17)"),
], ids=["text after a NUL", "CR LF line endings", "CR line endings"])
def test_raw_json_is_whole_or_refused_as_json_load_refuses_it(files_dir, content, message):
    path = files_dir / "SN1_28GHz.json"
    path.write_bytes(content)
    m = CalibrationTableManager("SN1", 28, lambda: (1, 1, 4))
    with pytest.raises(json.JSONDecodeError) as python, open(path) as f:
        json.load(f)
    with pytest.raises(json.JSONDecodeError) as ours:
        m.parseRawJson()
    assert str(ours.value) == str(python.value) == message


def test_construction_variants(files_dir):
    dual = CalibrationTableManager("D1", 28, lambda: [1, 1, 4], support_polar=True, is_web_mode=1)
    assert dual._CaliTable is trill_cali
    assert dual._freq_list == [26.5, 27.0, 27.5, 28.0, 28.5, 29.0, 29.5]
    assert dual.getFrequencyList(True).RetData == dual._freq_list
    assert dual.queryCaliTableVer().RetData == "3.0.0"
    assert (dual._num_board, dual._num_ic_per_board, dual._num_channel_per_ic) == (1, 1, 4)
    assert dual._cali_table_ver_limit == "2.0.0"
    with pytest.raises(AttributeError):
        dual.defaultDir
    no_setup = CalibrationTableManager("SN1", 28, lambda: (1, 1, 4), fetchCsvFromFile=False)
    assert no_setup._CaliTable == {}
    with pytest.raises(AttributeError):
        no_setup.path_cali

    def failing_layout():
        raise LookupError("no layout")

    with pytest.raises(LookupError, match="no layout"):
        CalibrationTableManager("SN1", 28, failing_layout)
    with pytest.raises(ValueError, match="not enough values to unpack"):
        CalibrationTableManager("SN1", 28, lambda: (1, 4))


# ---- lookups ------------------------------------------------------------------------------------

def test_offsets_ranges_and_tc(files_dir, caplog):
    caplog.set_level(logging.DEBUG, logger="CaliTbl")
    table = CaliTable(boards=2, steps=(2, 5))
    m = parsed(files_dir, table)
    tree = table.tree()
    tx = [list(tree[f"BOARD_{b}"]["TX"]["OFFSET_CHIP_1"].values()) for b in (1, 2)]
    assert m._getBoardsOffset([1, 2]) == tx
    assert m._getBoardsOffset([2], "RX") == [
        list(tree[f"BOARD_{b}"]["RX"]["OFFSET_CHIP_1"].values()) for b in (1, 2)]
    assert "Fetch RX Offset from cache" in caplog.messages

    assert m.getDR().RetData == {"RX": [-12.0, -6.0], "TX": [-10.0, -5.0]}
    assert m.getDR(RFMode.RX).RetData == m.getDR(1).RetData == [-12.0, -6.0]
    assert m.getCOMDR().RetData == [[table.comdr(1, "TX"), table.comdr(2, "TX")],
                                    [table.comdr(1, "RX"), table.comdr(2, "RX")]]
    assert m.getELEDR().RetData == [[7.5, 8.0], [4.5, 4.5]]
    assert m._getBoardCOMDR(RFMode.RX, 1) == table.comdr(2, "RX")
    assert m._getBoardELEDR(0, 1) == 8.0
    assert m._getTC() == [[[8, 6, 2, 11], [8, 6, 2, 11]]]
    with pytest.raises(ValueError):
        m.getDR(5)


def test_dual_polarisation_lookups(caplog):
    m = CalibrationTableManager("D1", 28, lambda: (1, 1, 4), support_polar=True)
    r = m.getDR(CellRFMode.STANDBY)
    assert (r.RetCode, r.RetMsg, r.RetData) == (RetCode.OK, "DR not support for STANDBY mode", None)
    assert ("CaliTbl", logging.WARNING, "DR not support for STANDBY mode") in caplog.record_tuples
    assert m.getDR(CellRFMode.TX).RetData == trill_cali["DR"]["TX"]
    assert m._getTC() == [[[[8, 3, 2, 11], [8, 3, 2, 11]]]]
    assert m._getBoardCOMDR(RFMode.TX, 0) == {"HORIZON": [-9.5, -2.0], "VERTICAL": [-8.0, -0.5]}


def test_common_steps_and_their_data(files_dir, caplog):
    table = CaliTable(steps=(2, 5), gains=(0.0, 3.5), phases=(0, 45))
    m = parsed(files_dir, table)
    # COM_2 spans [0, -10], COM_5 [-6, -16].
    assert m._searchComStepDR(1, "TX", -8, -2) == ["COM_2"]
    assert m._searchComStepDR(board=1, rf_mode_str="RX", min=-10, max=-6, polar=None) == [
        "COM_2", "COM_5"]
    assert m._CalibrationTableManager__appendComDictToList(
        {"A": [0, -10], "B": ["-2", "-8"], "C": [5, -5]}, -8, -2) == ["A", "B"]

    data = m._getComData("TX", 1, 1, [1, 2, 3, 4], [[3.5, 3.5, 0.0, 3.49]], [[45, 45, 0, 45]],
                         [["COM_2", "COM_5"]])
    step = m._CaliTable["BOARD_1"]["TX"]["DATA_CHIP_1"]
    assert data == [{s: [step[s]["1_35_45"], step[s]["2_35_45"], step[s]["3_0_0"]]
                     for s in ("COM_2", "COM_5")}]
    assert "[COM_2] Can not find the ComData from key: 4_34_45" in caplog.messages


class ListLike(list):
    pass


@pytest.mark.parametrize("argument, value", [
    ("channel", (1, 2)), ("gain", None), ("phase", ListLike([[0, 0]])), ("com_list", "COM_2")])
def test_com_data_takes_plain_lists_only(argument, value):
    m = CalibrationTableManager("D1", 28, lambda: (1, 1, 4), support_polar=True)
    args = {"rf_mode_str": "TX", "board": 1, "chip": 1, "channel": [1, 2],
            "gain": [[0, 0]], "phase": [[0, 0]], "com_list": [["COM_2"]]}
    args[argument] = value
    with pytest.raises(TypeError, match=f"Argument '{argument}' has incorrect type"):
        m._getComData(**args)


@pytest.mark.parametrize("flag", ["support_polar", "is_web_mode", "fetchCsvFromFile"])
def test_a_flag_without_a_truth_value_raises_its_own_error(flag):
    class NoTruthValue:
        def __bool__(self):
            raise ZeroDivisionError("no truth value")
    with pytest.raises(ZeroDivisionError, match="^no truth value$"):
        CalibrationTableManager("SN1", 28, lambda: (1, 1, 4), **{flag: NoTruthValue()})
