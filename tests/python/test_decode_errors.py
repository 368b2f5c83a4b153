"""Text files the library reads as Python reads text: bytes that are not UTF-8 raise the
UnicodeDecodeError Python's own decoder raises for the whole file, with the same encoding,
object, positions and reason, so `except UnicodeDecodeError` catches it."""

import logging

import pytest

from link_fixtures import logged_failure
from tables_support import cali_tables

from orvcore.qexdev import surface_phase_synth as synth
from orvcore.qexdev.QEXTableManager import CalibrationTableManager
from orvcore.QEXPublic import RetCode

# File contents that are not UTF-8; Python's decode of each whole file is the oracle.
MALFORMED = {
    "invalid start byte": b"0,1\n1,\xff\n",
    "lone continuation byte": b"0,\x80",
    "sequence cut by the end of file": b"1,0\n0,\xe2\x82",
    "four-byte sequence cut by the end of file": b"1\n\xf0\x9f\x98",
    "sequence cut by a line end": b"1,\xe2\x82\n0\n",
    "overlong two-byte form": b"\xc0\xaf,1\n",
    "overlong three-byte form": b"1,\xe0\x80\xaf\n",
    "surrogate encoded in UTF-8": b"1,\xed\xa0\x80\n",
    "surrogate encoded in a JSON string": b'{"k": "\xed\xb3\xbf"}',
    "past U+10FFFF": b"\xf4\x90\x80\x80\n",
    "lead byte that starts nothing": b"\xf5\x80\x80\x80",
    "after well-formed text": "é,€,𝄞\n".encode() * 3 + b"1,\xfe\n",
    "late in a large file": b"0,1\n" * 5000 + b"1,\xc3(\n",
}
CASES = pytest.mark.parametrize("data", MALFORMED.values(), ids=MALFORMED.keys())


def assert_python_error(raised, data):
    with pytest.raises(UnicodeDecodeError) as python:
        data.decode("utf-8")
    expected = python.value
    assert type(raised) is UnicodeDecodeError
    assert str(raised) == str(expected)
    assert (raised.encoding, raised.start, raised.end, raised.reason) == (
        expected.encoding, expected.start, expected.end, expected.reason)
    assert raised.object == data


@CASES
def test_convert_csv_raises_pythons_decode_error(tmp_path, data):
    source, target = tmp_path / "in.csv", tmp_path / "out.txt"
    source.write_bytes(data)
    target.write_text("keep")
    with pytest.raises(UnicodeDecodeError) as caught:
        synth.convert_csv(str(source), str(target))
    assert_python_error(caught.value, data)
    assert target.read_text() == "keep"


@CASES
def test_calibration_json_form_raises_pythons_decode_error(files_dir, data):
    (files_dir / "SN1_28GHz.json").write_bytes(data)
    m = CalibrationTableManager("SN1", 28, lambda: (1, 1, 4))
    with pytest.raises(UnicodeDecodeError) as caught:
        m.parseRawJson()
    assert_python_error(caught.value, data)


# A text file is read 8192 bytes at a time, each chunk decoded whole when a line needs it: the
# rows of the chunks before the malformed one are read, no others.
@pytest.mark.parametrize("table, rows_read", [
    (cali_tables.CaliTable(), False),
    (cali_tables.CaliTable(gains=(0.0, 1.5, 3.0, 3.5)), True),
], ids=["one chunk", "malformed byte past the first chunk"])
@pytest.mark.usefixtures("no_db")
def test_calibration_csv_logs_the_decode_error_and_keeps_the_rows_a_text_file_gives(
        files_dir, caplog, table, rows_read):
    path = table.write(files_dir)
    data = path.read_bytes() + b"REALVER,\xed\xa0\x80\n"
    path.write_bytes(data)
    m = CalibrationTableManager(table.sn, table.freq,
                                lambda: (table.boards, table.ics, table.channels))
    caplog.set_level(logging.ERROR, logger="CaliTbl")
    r = m.parse(table.freq)
    assert (r.RetCode, r.RetMsg) == (RetCode.ERROR_BF_CALI_PARSE, "parse exception")
    assert_python_error(logged_failure(caplog, "parse exception").exc_info[1], data)
    with open(path) as f:  # Python's own reading of the same file
        with pytest.raises(UnicodeDecodeError):
            for line in f:
                assert rows_read
    assert (m._CaliTable.get("SN") == table.sn) is rows_read
