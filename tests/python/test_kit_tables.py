"""Antenna-kit tables through the Python API: the kit files, loading and selecting kits,
editing, saving, deleting and renaming them, and the web host's callbacks."""

import csv
import json
import logging
import os
import re
import time
from pathlib import Path

import pytest

import kit_tables  # made importable by tables_support
import orvcore._orvcore as native
from orvcore.qexdev.QEXTableManager import TesselTableManager
from orvcore.QEXPublic import RetCode
from orvcore.QEXUtils import RetType

Kit = kit_tables.Kit
KIT4 = kit_tables.KIT4
DEV = kit_tables.DEV_TYPE
FIXED_TIME = 1765600000.4567  # 2025-12-13 04:26:40.4567 UTC
NOBODY = 65534
STAMP = re.compile(r"\d{16}[+-]\d{4}")


def manager(channels=4, **kw):
    kw.setdefault("support_dev", [DEV])
    return TesselTableManager(DEV, channels, **kw)


def parsed(folder, *kits, **kw):
    for kit in kits:
        kit.write(folder)
    m = manager(**kw)
    assert m.parse().RetCode is RetCode.OK
    return m


def write_rows(folder, name, rows):
    path = folder / name
    with open(path, "w", newline="", encoding="utf-8") as f:
        csv.writer(f, lineterminator="\r\n").writerows(rows)
    return path


def snapshot(folder):
    return {p.name: p.read_bytes() for p in sorted(folder.iterdir()) if p.is_file()}


def logged(caplog):
    """(level, first line) of every kit-manager record; a failure's trace follows the line."""
    return [(r.levelname, r.getMessage().split("\n")[0]) for r in caplog.records
            if r.name == "TesselTbl"]


@pytest.fixture(autouse=True)
def kit_logs(caplog):
    caplog.set_level(logging.DEBUG, logger="TesselTbl")


@pytest.fixture
def fixed_clock():
    native.testing.set_kit_clock(FIXED_TIME)
    yield
    native.testing.set_kit_clock(None)


@pytest.fixture
def local_zone(monkeypatch):
    def use(tz):
        monkeypatch.setenv("TZ", tz)
        time.tzset()
    yield use
    monkeypatch.undo()
    time.tzset()


# ---- the file format ----------------------------------------------------------------------

def test_kit4_is_written_as_eight_crlf_rows_and_reads_back(files_dir):
    m = manager()
    assert m.setTesselInfo(**KIT4.set_args()).RetData == "Kit4"
    r = m.saveTesselFile("Kit4")
    assert (r.RetCode, r.RetMsg, r.RetData) == (RetCode.OK, None, None)
    assert (files_dir / "TESSEL_Kit4.csv").read_bytes() == (
        b"TESSEL_NAME,Kit4\r\nDEV_TYPE,12\r\nTYPE,0\r\nSPACING,5.0,5.0\r\n"
        b"STEERING_H,-45.0,45.0\r\nSTEERING_V,0.0,0.0\r\nOFFSET_TX,0,5,15,10\r\n"
        b"OFFSET_RX,0,5,15,10\r\n")
    assert parsed(files_dir).getTesselInfo(local=True).RetData == {"Kit4": KIT4.record()}


@pytest.mark.parametrize("kit,channels", [
    (kit_tables.kit16(), 16),
    (kit_tables.custom_kit(stamp="2026121322253012+0800"), 4),
    (Kit(name="Reals", spacing=(0.25, 1e-05), steering_v=(-0.0, 1e16)), 4),
], ids=["16 channels", "stamped custom", "shortest reals"])
def test_saved_kits_read_back_unchanged(files_dir, kit, channels):
    m = manager(channels)
    m._TesselTable = {kit.name: kit.record()}
    assert m.saveTesselFile(kit.name).RetCode is RetCode.OK
    assert (files_dir / f"TESSEL_{kit.name}.csv").read_bytes() == b"".join(
        ",".join(row).encode() + b"\r\n" for row in kit.rows())
    back = manager(channels)
    assert back.parse().RetCode is RetCode.OK
    assert back.getTesselInfo(local=True).RetData == {kit.name: kit.record()}


def test_dual_polarisation_offsets_are_one_row_horizon_first(files_dir):
    m = manager(num_polar=2)
    offsets = {"VERTICAL": [0, 0, 180, 180], "HORIZON": [180, 0, 0, 180]}
    assert m.setTesselInfo("Trill2x2", [5, 5], [-60, 60], [60, 60], offsets, offsets,
                           custom=0).RetCode is RetCode.OK
    assert m.saveTesselFile("Trill2x2").RetCode is RetCode.OK
    text = (files_dir / "TESSEL_Trill2x2.csv").read_bytes()
    assert b"OFFSET_TX,180,0,0,180,0,0,180,180\r\n" in text
    back = manager(num_polar=2)
    back.parse()
    assert back.getTesselInfo("Trill2x2").RetData["OFFSET_RX"] == [180, 0, 0, 180, 0, 0, 180, 180]


def rows_with(**changes):
    """KIT4's rows named "K", with rows replaced (a list of cells) or dropped (None)."""
    rows = []
    for row in Kit(name="K").rows():
        change = changes.get(row[0], row[1:])
        if change is not None:
            rows.append([row[0]] + list(change))
    return rows


def record_with(**changes):
    rec = KIT4.record()
    rec.update(changes)
    return {k: v for k, v in rec.items() if v is not None}


PATH = "<path>"
READER_CASES = [
    ("dev type not supported", rows_with(DEV_TYPE=["9"]), None,
     [("WARNING", f"Skip {PATH}, due to dev type(9) not match")]),
    ("unknown custom type", rows_with(TYPE=["2"]), None, [("ERROR", "Unknown custom type: 2")]),
    ("offset count", rows_with(OFFSET_TX=["0", "5", "15", "10", ""]), None,
     [("ERROR", "OFFSET_TX: number of channel:5 not equal to 4")]),
    ("spacing with one value", rows_with(SPACING=["5.0"]), None, [("ERROR", "exception")]),
    ("integer cell with a point", rows_with(DEV_TYPE=["9.0"]), None, [("ERROR", "exception")]),
    ("negative type kept", rows_with(TYPE=["-1"]), record_with(TYPE=-1), []),
    # Numbers past 64 bits are read whole, as any other number.
    ("dev type past 64 bits", rows_with(DEV_TYPE=[str(2**64)]), None,
     [("WARNING", f"Skip {PATH}, due to dev type({2**64}) not match")]),
    ("custom type past 64 bits", rows_with(TYPE=[str(10**30)]), None,
     [("ERROR", f"Unknown custom type: {10**30}")]),
    ("negative type past 64 bits kept", rows_with(TYPE=[str(-2**63 - 1)]),
     record_with(TYPE=-2**63 - 1), []),
    ("integers as reals, blanks around numbers", rows_with(SPACING=["5", " 5 "]),
     record_with(SPACING=[5.0, 5.0]), []),
    ("extra cells, blank lines, unknown keys, last row wins",
     [[], ["TESSEL_NAME", "K", "x"], ["Offset_TX", "1"], [" SPACING", "1", "1"], []]
     + rows_with(TESSEL_NAME=None, TYPE=["0", "9"], STEERING_H=["-45", "45", "99"])
     + [["SPACING", "2.5", "2.5"], ["NOTE", "hello"], []],
     record_with(SPACING=[2.5, 2.5]), []),
    ("no dev type row", rows_with(DEV_TYPE=None), record_with(DEV_TYPE=None), []),
    ("unsupported dev type before the name",
     [["DEV_TYPE", "9"]] + rows_with(DEV_TYPE=None), None,
     [("WARNING", f"Skip {PATH}, due to dev type(9) not match"),
      ("ERROR", f"Skip {PATH} due to unknown file")]),
    ("not utf-8", rows_with(TESSEL_NAME=["K\udcff"]), None, [("ERROR", "exception")]),
    # A NUL is a character of its cell, as Python's csv keeps it: int() and float() refuse it.
    ("NUL inside an offset", rows_with(OFFSET_TX=["1\x000", "5", "15", "10"]), None,
     [("ERROR", "exception")]),
    ("NUL after the type", rows_with(TYPE=["0\x00"]), None, [("ERROR", "exception")]),
    ("NUL inside a spacing", rows_with(SPACING=["5\x00.5", "5"]), None, [("ERROR", "exception")]),
    ("offsets past 64 bits", rows_with(OFFSET_TX=[str(2**63), str(-2**64), " 15", "10 "]),
     record_with(OFFSET_TX=[2**63, -2**64, 15, 10]), []),
    # Read as a text file is, in chunks of 8192 bytes: a malformed byte after a refusing row
    # fails the reading first.
    ("not utf-8 after a refusal", rows_with(DEV_TYPE=["9"], STEERING_V=["0", "\udcff"]), None,
     [("ERROR", "exception")]),
]


@pytest.mark.parametrize("rows,record,lines", [c[1:] for c in READER_CASES],
                         ids=[c[0] for c in READER_CASES])
def test_reader_cases(files_dir, caplog, reading_locale, rows, record, lines):
    Kit(name="Good").write(files_dir)
    if any("\udcff" in cell for row in rows for cell in row):
        text = "\r\n".join(",".join(r) for r in rows).encode("utf-8", "surrogateescape")
        path = files_dir / "TESSEL_K.csv"
        path.write_bytes(text)
    else:
        path = write_rows(files_dir, "TESSEL_K.csv", rows)
    m = manager()
    assert m.parse().RetCode is RetCode.OK
    assert m.getTesselInfo("K").RetData == record
    problems = [(lvl, msg.replace(str(path), PATH)) for lvl, msg in logged(caplog)
                if lvl in ("WARNING", "ERROR") and "getTesselInfo" not in msg]
    assert problems == lines


def test_file_selection_and_order(files_dir, caplog):
    for name in ["TESSEL.csv", "kit.csv", "TESSEL_a.txt"]:
        Kit(name=name).write(files_dir, name)
    (files_dir / "sub").mkdir()
    Kit(name="Deep").write(files_dir / "sub")
    Kit(name="Blank").write(files_dir, "TESSEL_.csv")
    Kit(name="Same", spacing=(1.0, 1.0)).write(files_dir, "TESSEL_a.csv")
    Kit(name="Same", spacing=(2.0, 2.0)).write(files_dir, "TESSEL_B.csv")
    Kit(name='Ünï,"q"').write(files_dir, "TESSEL_u.csv")
    m = manager()
    assert [os.path.basename(p) for p in m._getTesselTablePath()] == [
        "TESSEL_.csv", "TESSEL_B.csv", "TESSEL_a.csv", "TESSEL_u.csv"]
    assert m.getTesselList().RetData == ["Blank", "Same", 'Ünï,"q"']
    assert m.getTesselInfo("Same").RetData["SPACING"] == [1.0, 1.0]
    assert ("INFO", f"Parsing (Blank){files_dir / 'TESSEL_.csv'} done") in logged(caplog)


def test_parse_outcomes(files_dir, caplog):
    m = manager()
    m.setTesselInfo(**Kit(name="InMemory").set_args())
    r = m.parse()
    assert (r.RetCode, r.RetMsg) == (
        RetCode.ERROR_BF_NO_TESSEL, f"'{files_dir}' does not exist any Tessel table")
    assert m.getTesselList().RetData == ["InMemory"]

    Kit(name="Foreign", dev_type=9).write(files_dir)
    r = m.parse()
    assert (r.RetCode, r.RetMsg) == (RetCode.ERROR_BF_NO_TESSEL, "No available Tessel table here")
    assert m._TesselTable == {}

    assert manager(support_dev=[]).getTesselList().RetData == []
    Kit(name="Any", dev_type=None).write(files_dir)
    assert manager(support_dev=[]).getTesselList().RetData == ["Any"]

    web = manager(is_web_mode=True)
    web._TesselTable = {"Web": KIT4.record()}
    assert web.parse().RetCode is RetCode.OK and web.getTesselList().RetData == ["Web"]


# ---- selection and queries ----------------------------------------------------------------

def test_selection_and_kit_info(files_dir, caplog):
    m = parsed(files_dir, KIT4, Kit(name="Alt"))
    r = m.getTesselInfo()
    assert (r.RetCode, r.RetMsg) == (
        RetCode.ERROR_BF_TESSEL, "Fail to getTesselInfo, please call selectTessel() first")
    assert m.getTesselInfo("").RetMsg == r.RetMsg
    assert m._selectTessel("Kit4").RetCode is RetCode.OK
    assert m.getTesselInfo().RetData == KIT4.record()
    r = m._selectTessel("Nope")
    assert (r.RetCode, r.RetMsg) == (RetCode.ERROR_BF_NO_TESSEL,
                                     "There is NOT matched Tessel name: Nope")
    assert m._tessel_name == "Kit4"
    r = m.getTesselInfo("Nope")
    assert (r.RetCode, r.RetMsg, r.RetData) == (RetCode.ERROR_BF_TESSEL,
                                                "getTesselInfo exception", None)
    assert list(m.getTesselInfo(local=True).RetData) == ["Alt", "Kit4"]
    assert m._selectTessel("").RetCode is RetCode.OK and m._tessel_name == ""


def test_list_parses_when_empty_or_forced(files_dir):
    m = manager()
    assert m.getTesselList().RetData == []
    KIT4.write(files_dir)
    m.setTesselInfo(**Kit(name="InMemory").set_args())
    assert m.getTesselList().RetData == ["InMemory"]
    assert m.getTesselList(True).RetData == ["Kit4"]
    os.remove(files_dir / "TESSEL_Kit4.csv")
    assert m.getTesselList(force_refresh=True).RetData == ["Kit4"]


@pytest.mark.parametrize("field,value,ok,line", [
    ("SPACING", [1, 2], True, None),
    ("SPACING", [1, 2, 3], False, "setTesselInfo: Wrong counts:3 of value for field: SPACING"),
    ("OFFSET_TX", list(range(16)), True, None),
    ("OFFSET_TX", {"HORIZON": list(range(16))}, True, None),
    ("OFFSET_RX", {"HORIZON": [1], "VERTICAL": [2]}, False,
     "setTesselInfo: Wrong counts:2 of value for dict field: OFFSET_RX"),
])
def test_field_counts(caplog, field, value, ok, line):
    m = manager(16, is_web_mode=True)
    assert m._TesselTableManager__checkTesselField(field, value) is ok
    assert logged(caplog) == ([] if ok else [("ERROR", line)])


# ---- editing ----------------------------------------------------------------------------------

@pytest.mark.parametrize("args,failed", [
    (dict(spacing=[5, 5, 5], offsetRx=[1, 2]), "['SPACING', 'OFFSET_RX']"),
    (dict(steeringH=[1], steeringV=[1]), "['STEERING_H']"),
    (dict(offsetTx={"HORIZON": [1, 2, 3]}), "['OFFSET_TX']"),
])
def test_value_counts_are_checked(files_dir, args, failed):
    m = manager()
    r = m.setTesselInfo(**{**KIT4.set_args(), **args})
    assert (r.RetCode, r.RetMsg) == (RetCode.ERROR_BF_TESSEL,
                                     f"Tessel field checking failed: {failed}")
    assert m._TesselTable == {}
    r = m.setTesselInfo(**{**KIT4.set_args(), **args}, dev_type=9)
    assert r.RetCode is RetCode.OK and m.getTesselInfo("Kit4").RetData["DEV_TYPE"] == 9


def test_values_are_converted(files_dir):
    m = manager()
    args = {**KIT4.set_args(), "spacing": [5, 5], "offsetTx": [1.7, -1.7, 2, "3"],
            "offsetRx": {"HORIZON": [2.7, -2.7], "VERTICAL": [0, 1]}}
    assert m.setTesselInfo(**args).RetCode is RetCode.OK
    rec = m.getTesselInfo("Kit4").RetData
    assert rec["SPACING"] == [5.0, 5.0] and all(type(v) is float for v in rec["SPACING"])
    assert rec["OFFSET_TX"] == [1, -1, 2, 3]
    assert rec["OFFSET_RX"] == {"HORIZON": [2, -2], "VERTICAL": [0, 1]}
    r = m.setTesselInfo(**{**args, "offsetTx": ["x", 1, 2, 3]})
    assert (r.RetCode, r.RetMsg) == (RetCode.ERROR_BF_TESSEL, "exception")
    for bad in [dict(kitName=4), dict(spacing=(5, 5)), dict(steeringV=None)]:
        with pytest.raises(TypeError, match=list(bad)[0]):
            m.setTesselInfo(**{**args, **bad})


def test_new_existing_and_official_kits(files_dir, caplog, fixed_clock):
    m = manager()
    assert m.setTesselInfo(**KIT4.set_args()).RetData == "Kit4"
    again = m.setTesselInfo(**{**KIT4.set_args(), "spacing": [9, 9]})
    assert again.RetData == "Kit4" and m.getTesselInfo("Kit4").RetData["SPACING"] == [5.0, 5.0]
    assert ("WARNING", "Duplicated official Tessel case -> skip it") in logged(caplog)

    custom = m.setTesselInfo(**kit_tables.custom_kit().set_args())
    assert custom.RetData == "MyKit"
    update = m.setTesselInfo(**{**kit_tables.custom_kit().set_args(), "steeringV": [1, 2]})
    assert update.RetData == "MyKit"
    assert m.getTesselInfo("MyKit").RetData["STEERING_V"] == [1.0, 2.0]
    assert snapshot(files_dir) == {}

    for extra in [{}, {"newKitName": "Other"}]:
        r = m.setTesselInfo(**{**KIT4.set_args(), "custom": 1, **extra})
        assert (r.RetCode, r.RetMsg) == (RetCode.ERROR_BF_TESSEL,
                                         "Kit4 must be customized Tessel for update")
    assert m.getTesselInfo("Kit4").RetData == KIT4.record()
    assert m.getTesselList().RetData == ["Kit4", "MyKit"]


def test_rename_writes_the_new_file_and_removes_the_old(files_dir, caplog, local_zone):
    local_zone("UTC-8")
    old = kit_tables.custom_kit(stamp="2026121322253012+0800")
    m = parsed(files_dir, old)
    r = m.setTesselInfo(**{**old.set_args(), "newKitName": "MyKit2"})
    assert r.RetCode is RetCode.OK
    assert re.fullmatch(r"MyKit2_\d{16}\+0800", r.RetData)
    assert list(snapshot(files_dir)) == [f"TESSEL_{r.RetData}.csv"]
    assert m.getTesselList().RetData == [r.RetData]
    twice = m.setTesselInfo(**{**old.set_args(), "kitName": r.RetData,
                               "newKitName": r.RetData})
    assert re.fullmatch(r"MyKit2_\d{16}\+0800_\d{16}\+0800", twice.RetData)


def test_rename_of_an_unsaved_kit_fails_without_writing(files_dir, caplog):
    m = manager()
    m.setTesselInfo(**kit_tables.custom_kit().set_args())
    r = m.setTesselInfo(**{**kit_tables.custom_kit().set_args(), "newKitName": "New"})
    assert (r.RetCode, r.RetMsg) == (RetCode.ERROR_BF_TESSEL, "exception")
    assert ("ERROR", "Rename file failed") in logged(caplog)
    assert [STAMP.sub("S", n) for n in m.getTesselList().RetData] == ["New_S"]
    assert snapshot(files_dir) == {}


def test_delete_and_save_checks(files_dir, caplog):
    m = parsed(files_dir, KIT4, kit_tables.custom_kit(stamp="2026121322253012+0800"))
    custom = m.getTesselList().RetData[1]
    cases = [
        (m.deleteTesselInfo("Kit4"), "Kit4 must be customized Tessel for deletion"),
        (m.deleteTesselInfo("Kit4", check=False), "Kit4 must be customized Tessel for deletion"),
        (m.deleteTesselInfo("Nope"), "Nope not exist in list"),
        (m.saveTesselFile("Nope"), "Nope not exist in list"),
        (m.saveTesselFile(),
         "Fail to save, please call selectTessel() first or assign tessel name"),
    ]
    for r, msg in cases:
        assert (r.RetCode, r.RetMsg) == (RetCode.ERROR_BF_TESSEL, msg)
    assert ("WARNING", "deleteTesselInfo always checks the kit: check=False ignored") in \
        logged(caplog)
    assert (files_dir / "TESSEL_Kit4.csv").exists()

    m._selectTessel("Kit4")
    (files_dir / "TESSEL_Kit4.csv").unlink()
    assert m.saveTesselFile().RetCode is RetCode.OK
    assert (files_dir / "TESSEL_Kit4.csv").read_bytes().startswith(b"TESSEL_NAME,Kit4\r\n")

    r = m.deleteTesselInfo(custom)
    assert (r.RetCode, r.RetMsg, r.RetData) == (RetCode.OK, None, None)
    assert m.getTesselList().RetData == ["Kit4"]
    assert list(snapshot(files_dir)) == ["TESSEL_Kit4.csv"]
    r = m.deleteTesselInfo("Kit4")
    assert r.RetCode is RetCode.ERROR_BF_TESSEL


# ---- custom-kit names ----------------------------------------------------------------------

@pytest.mark.parametrize("tz,offset", [("UTC-8", "+0800"), ("EST5", "-0500"), ("UTC", "+0000")])
def test_old_format_custom_kit_gets_one_stable_full_name(files_dir, caplog, local_zone, tz,
                                                         offset):
    local_zone(tz)
    kit_tables.custom_kit().write(files_dir)
    m = parsed(files_dir)
    [name] = m.getTesselList().RetData
    assert re.fullmatch(r"MyKit_\d{16}" + re.escape(offset), name)
    assert list(snapshot(files_dir)) == [f"TESSEL_{name}.csv"]
    assert ("INFO", "Invalid custom Tessel name(old format): MyKit") in logged(caplog)
    before = snapshot(files_dir)
    again = parsed(files_dir)
    assert again.getTesselList().RetData == [name]
    assert snapshot(files_dir) == before
    assert ("DEBUG", "Valid custom Tessel name") in logged(caplog)


def test_kit_from_a_differently_named_file_is_renamed_in_memory_only(files_dir, caplog):
    kit_tables.custom_kit().write(files_dir, "TESSEL_Other.csv")
    before = snapshot(files_dir)
    m = parsed(files_dir)
    assert [STAMP.sub("S", n) for n in m.getTesselList().RetData] == ["MyKit_S"]
    assert ("ERROR", "Rename file failed") in logged(caplog)
    assert snapshot(files_dir) == before


@pytest.mark.parametrize("tz", ["UTC-8", "EST5", "UTC"])
def test_stamp_check(local_zone, fixed_clock, tz):
    local_zone(tz)
    m = manager(is_web_mode=True)
    stamp = m.computeTesselFullName("A_b").split("_")[-1]
    check = m._TesselTableManager__checkTesselTimeFormat
    assert check(stamp)
    assert not check(stamp[:16])
    assert not check(stamp[:4] + "13" + stamp[6:])
    assert stamp[:16] == time.strftime("%Y%m%d%H%M%S", time.localtime(FIXED_TIME)) + "45"


# ---- refusals leave every file as it was ----------------------------------------------------

def save_stored_unsafe_kit(m):
    m.setTesselInfo("../x", [1, 1], [1, 1], [1, 1], [0] * 4, [0] * 4, custom=0)
    return m.saveTesselFile("../x")


@pytest.mark.parametrize("call", [
    lambda m: m.saveTesselFile("../x"),
    lambda m: m.deleteTesselInfo("../x"),
    lambda m: m.setTesselInfo(**{**kit_tables.custom_kit(
        stamp="2026121322253012+0800").set_args(), "newKitName": "../x"}),
    save_stored_unsafe_kit,
], ids=["save", "delete", "rename", "stored unsafe name"])
def test_unsafe_names_are_refused(files_dir, tmp_path, call):
    outside = Kit(name="x", type=1)
    outside.write(tmp_path, "TESSEL_x.csv")
    m = parsed(files_dir, KIT4, kit_tables.custom_kit(stamp="2026121322253012+0800"))
    before, before_outside = snapshot(files_dir), snapshot(tmp_path)
    r = call(m)
    assert r.RetCode is RetCode.ERROR_BF_TESSEL
    assert r.RetMsg.startswith("Invalid Tessel name: ../x")
    assert (snapshot(files_dir), snapshot(tmp_path)) == (before, before_outside)


def without_write_access(folder, work):
    """work() where `folder` cannot be written: under chmod for a normal user; for root,
    which writes into read-only folders, in a child process running as user nobody."""
    if os.geteuid() != 0:
        folder.chmod(0o555)
        try:
            return work()
        finally:
            folder.chmod(0o755)
    read_end, write_end = os.pipe()
    pid = os.fork()
    if pid == 0:
        os.close(read_end)
        try:
            os.setgid(NOBODY)
            os.setuid(NOBODY)
            out = json.dumps(work())
        except BaseException as e:  # reported to the parent, which fails the test
            out = json.dumps(repr(e))
        os.write(write_end, out.encode())
        os._exit(0)
    os.close(write_end)
    with os.fdopen(read_end) as f:
        data = f.read()
    os.waitpid(pid, 0)
    return json.loads(data)


def test_read_only_folder_keeps_every_file_whole(shared_files_dir):
    folder = shared_files_dir
    custom = kit_tables.custom_kit(stamp="2026121322253012+0800")
    m = parsed(folder, KIT4, custom)
    table = m._TesselTable
    table["Kit4"]["SPACING"] = [1.0, 1.0]
    m._TesselTable = table
    before = snapshot(folder)

    def work():
        results = [m.saveTesselFile("Kit4"),
                   m.setTesselInfo(**{**custom.set_args(), "newKitName": "Moved"}),
                   m.deleteTesselInfo(custom.name)]
        return [[r.RetCode.name, r.RetMsg] for r in results]

    assert without_write_access(folder, work) == [["ERROR_BF_TESSEL", "exception"]] * 3
    assert snapshot(folder) == before


# ---- web-host callbacks ------------------------------------------------------------------------

class Host:
    """Records every callback call and answers with the queued results (OK by default)."""

    def __init__(self, *answers):
        self.calls = []
        self.answers = list(answers)

    def __call__(self, *args, **kwargs):
        self.calls.append((args, kwargs))
        return self.answers.pop(0) if self.answers else RetType()


def test_kit_list_callback(files_dir):
    m = manager(is_web_mode=True)
    host = Host(RetType(data={"Web": KIT4.record()}), RetType(RetCode.ERROR, "down"))
    assert m.getTesselList(callback=host).RetData == ["Web"]
    r = m.getTesselList(callback=host)
    assert (r.RetCode, r.RetMsg) == (RetCode.ERROR, "down")
    assert m._TesselTable == {"Web": KIT4.record()}
    assert host.calls == [((DEV, 4, [DEV]), {})] * 2

    local = parsed(files_dir, KIT4)
    assert local.getTesselList(True, Host(RetType(data={"Web": {}}))).RetData == ["Kit4"]


def test_edit_callbacks_get_exact_keywords_and_touch_no_file(files_dir, fixed_clock):
    m = manager(is_web_mode=True)
    host = Host()
    name = m.setTesselInfo(**kit_tables.custom_kit().set_args(), callback=host).RetData
    assert re.fullmatch(r"MyKit_\d{16}[+-]\d{4}", name) and host.calls == []
    record = m.getTesselInfo(name).RetData

    host = Host(RetType(data="ignored"), RetType(RetCode.ERROR, "full"))
    ok = m.saveTesselFile(name, callback=host)
    assert (ok.RetCode, ok.RetMsg, ok.RetData) == (RetCode.OK, None, None)
    failed = m.saveTesselFile(name, host)
    assert (failed.RetCode, failed.RetMsg) == (RetCode.ERROR, "full")
    expected = {"func_name": "saveTesselFile", "kitName": name, "check": False,
                "context": record}
    assert host.calls == [((), expected)] * 2
    assert list(host.calls[0][1]) == ["func_name", "kitName", "check", "context"]

    host = Host()
    renamed = m.setTesselInfo(**{**kit_tables.custom_kit().set_args(), "kitName": name,
                                 "newKitName": "Web2"}, callback=host).RetData
    assert [kw["func_name"] for _, kw in host.calls] == ["saveTesselFile", "deleteTesselInfo"]
    assert host.calls[0][1]["kitName"] == renamed
    assert host.calls[1] == ((), {"func_name": "deleteTesselInfo", "kitName": name,
                                  "check": False})
    assert m.getTesselList().RetData == [renamed]

    host = Host(RetType(RetCode.ERROR_BF_TESSEL, "host says no", 7))
    r = m.deleteTesselInfo(renamed, host)
    assert (r.RetCode, r.RetMsg, r.RetData) == (RetCode.ERROR_BF_TESSEL, "host says no", 7)
    assert snapshot(files_dir) == {}


def test_failing_callbacks(files_dir):
    def broken(**kwargs):
        raise RuntimeError("host down")

    m = manager(is_web_mode=True)
    m.setTesselInfo(**kit_tables.custom_kit().set_args())
    for r in [m.saveTesselFile("MyKit", broken), m.deleteTesselInfo("MyKit", broken)]:
        assert (r.RetCode, r.RetMsg) == (RetCode.ERROR_BF_TESSEL, "exception")
    with pytest.raises(RuntimeError, match="host down"):
        m.getTesselList(callback=lambda *a: broken())
