"""The up/down converter's delta-frequency table: "<SN>.csv" in the files directory."""

import logging

import pytest

from orvcore.qexdev.QEXTableManager import UDDeltaFreqTableManager
from orvcore.QEXPublic import RetCode

SN = "UD-001"
MISSING = (RetCode.WARNING, "Delta csv not exist, skip it")
NO_VALUE = (RetCode.WARNING, "No delta freq info, skip it")
BROKEN = (RetCode.ERROR, "Exception while delta csv parsing")
OK = (RetCode.OK, None)


@pytest.mark.parametrize("text,result,value", [
    (f"{SN}\n# made by hand\n500\n", OK, 500),
    ("\n\n-200,1\n7\n", OK, -200),
    (f'"{SN}",x\r\n  +42  \r\n', OK, 42),
    ("18446744073709551616\n", OK, 2**64),
    (f"{SN}\n#only comments\n", NO_VALUE, 0),
    ("", NO_VALUE, 0),
    ("12.5\n", BROKEN, 0),
    (" #x\n", BROKEN, 0),
    (f" {SN}\n", BROKEN, 0),
    (b"\xff\n".decode("latin-1"), BROKEN, 0),
    # A NUL is a character of its cell, as Python's csv keeps it.
    ("5\x000\n", BROKEN, 0),
    (f"{SN}\x00\n7\n", BROKEN, 0),
    ("\x00\n7\n", BROKEN, 0),
    # Read as a text file is, 8192 bytes at a time: a malformed byte in the chunk of the value
    # row fails the reading, after the row too.
    ("7\n\udcff\n", BROKEN, 0),
], ids=["serial and comment rows", "first value row only", "quoted serial, blanks, sign",
        "past 64 bits",
        "no value row", "empty file", "not an integer", "blank before #",
        "serial number is compared untrimmed", "not utf-8",
        "NUL inside the number", "NUL after the serial number", "NUL alone",
        "malformed byte after the value row"])
def test_delta_file_cases(files_dir, caplog, text, result, value):
    caplog.set_level(logging.INFO, logger="UDDeltaTbl")
    path = files_dir / f"{SN}.csv"
    path.write_bytes(text.encode("latin-1") if "\xff" in text
                     else text.encode("utf-8", "surrogateescape"))
    m = UDDeltaFreqTableManager(SN)
    r = m.parse()
    assert (r.RetCode, r.RetMsg, r.RetData) == (*result, None)
    assert m.getUDDeltaFreq().RetData == value and type(m.getUDDeltaFreq().RetData) is int
    assert f"Delta csv path: {path}" in caplog.messages
    if result is OK:
        assert f"Update delta freq to {value}" in caplog.messages


def test_missing_file_and_failures_keep_the_value(files_dir, tmp_path, caplog):
    m = UDDeltaFreqTableManager(SN)
    r = m.parse()
    assert (r.RetCode, r.RetMsg) == MISSING and m.getUDDeltaFreq().RetData == 0
    assert caplog.records[-1].levelname == "WARNING"
    (files_dir / f"{SN}.csv").write_text("500\n")
    assert m.parse().RetCode is RetCode.OK
    for bad in ["12.5\n", f"{SN}\n"]:
        (files_dir / f"{SN}.csv").write_text(bad)
        assert m.parse().RetCode is not RetCode.OK
        assert m.getUDDeltaFreq().RetData == 500


def test_serial_numbers_that_leave_the_folder_find_no_file(files_dir, tmp_path):
    (tmp_path / "outside.csv").write_text("500\n")
    # A name the file system refuses (longer than a file name may be) is a missing file too.
    for sn in ["../outside", "a/b", "", "a" * 300]:
        m = UDDeltaFreqTableManager(sn)
        r = m.parse()
        assert (r.RetCode, r.RetMsg) == MISSING and m.getUDDeltaFreq().RetData == 0
