"""The remote table database: the HTTP client, the front's payloads, and a web-mode
calibration manager, all against the loopback fake."""

import json
import os
import subprocess
import sys
import textwrap
import time

import pytest

import orvcore._orvcore as native
from table_db import RawReply
from tables_support import QUICK_TIMEOUT_S, cali_tables

from orvcore.db.QEXDBQueryer import DBQueryer
from orvcore.qexdev.QEXTableManager import (
    CalibrationTableManager,
    QEXTableDBError,
    _QEXTableDB,
)
from orvcore.QEXPublic import RetCode, RFMode

pytestmark = pytest.mark.usefixtures("no_db")

SN = "D2823E001-28"


# ---- client -----------------------------------------------------------------------------------

def test_client_url_and_default_query(table_db, capsys):
    q = DBQueryer("calibration")
    url = f"{table_db.base_url}/calibration/table/"
    assert capsys.readouterr().out == f"orvcore.db.QEXDBQueryer - URL: {url}\n"
    reply = q.queryDB({"sn": "x", "frequency": 1, "category": "GENERAL", "query": []})
    assert reply == {"code": 3, "message": "no table for 'x' at 1"}
    [req] = table_db.recorded()
    assert req.path == "/api/db/calibration/table/getData"
    assert req.content_type == "application/json"
    assert req.body == {"sn": "x", "frequency": 1, "category": "GENERAL", "query": []}
    q.uploadDB({"a": [1.5]})
    assert table_db.recorded()[-1].path.endswith("/table/setData")


def test_client_answers_replies_and_failures(table_db):
    q = DBQueryer(7)
    table_db.status_500 = True
    assert q.queryDB({}) == {"code": 500, "message": "server fault"}
    table_db.status_500 = False
    table_db.not_json = True
    assert q.queryDB({}) == "Expecting value: line 1 column 1 (char 0)"
    table_db.not_json = False
    assert q.queryDB({}, 12) == 'can only concatenate str (not "int") to str'
    assert q.queryDB({"x": object()}) == "Object of type object is not JSON serializable"
    assert table_db.recorded()[0].path == "/api/db/7/table/getData"
    assert len(table_db.recorded()) == 2


def test_client_time_out_and_refusal(table_db, no_db, monkeypatch):
    table_db.silent = True
    q = DBQueryer("calibration")
    start = time.monotonic()
    reply = q.queryDB({})
    assert isinstance(reply, str) and "imed out" in reply
    # The time-out bounds the wait; its own timer may fire a millisecond early.
    assert QUICK_TIMEOUT_S * 0.9 <= time.monotonic() - start < QUICK_TIMEOUT_S + 2
    monkeypatch.setenv("MONGO_DB_API_URL", no_db)
    refused = DBQueryer("calibration")
    assert isinstance(refused.queryDB({}), str)
    with pytest.raises(OSError):
        refused.uploadDB({})


def test_client_prints_no_credentials(table_db, monkeypatch, capsys):
    monkeypatch.setenv("MONGO_DB_API_URL", f"http://reader:s3cret@127.0.0.1:{table_db.port}/api/db")
    q = DBQueryer("calibration")
    out = capsys.readouterr().out
    assert "s3cret" not in out and "reader" not in out
    assert out == f"orvcore.db.QEXDBQueryer - URL: http://127.0.0.1:{table_db.port}/api/db/calibration/table/\n"
    q.queryDB({})
    assert table_db.recorded()[0].path == "/api/db/calibration/table/getData"


@pytest.mark.parametrize("base, url", [
    (None, "http://127.0.0.1:30007/api/db/calibration/table/"),  # the documented default
    ("http://127.0.0.1:9/db/", "http://127.0.0.1:9/db//calibration/table/"),  # taken unchanged
    ("", "/calibration/table/"),  # empty counts as set
])
def test_client_url_from_the_base_as_documented(monkeypatch, capsys, base, url):
    if base is None:
        monkeypatch.delenv("MONGO_DB_API_URL", raising=False)
    else:
        monkeypatch.setenv("MONGO_DB_API_URL", base)
    DBQueryer("calibration")
    assert capsys.readouterr().out == f"orvcore.db.QEXDBQueryer - URL: {url}\n"
    assert "<base>/<table_name>/table/" in DBQueryer.__doc__


REPLY_CAP = 8 << 20  # the longest reply taken, in bytes
TOO_LARGE = f"the reply is larger than {REPLY_CAP} bytes"


def json_list(size, item=b"0"):
    """A JSON list of `item`s exactly `size` bytes long (padded with spaces)."""
    count = (size - 1) // (len(item) + 1)
    text = b"[" + (item + b",") * (count - 1) + item + b"]"
    return text + b" " * (size - len(text))


def chunks(data, size=1 << 16):
    return (data[i:i + size] for i in range(0, len(data), size))


@pytest.mark.parametrize("size, framing, pause", [
    (REPLY_CAP, "close", 0),
    (REPLY_CAP + 1, "length", 0),     # refused from the announced length
    (REPLY_CAP + 1, "close", 0),      # refused as it arrives
    (6 * REPLY_CAP, "chunked", 0.002),  # a trickle that would last seconds more
], ids=["the cap itself", "announced past the cap", "past the cap, at once",
        "trickling past the cap"])
def test_client_refuses_a_reply_past_the_cap_while_it_arrives(table_db, size, framing, pause):
    native.testing.set_db_request_timeout(10)
    body = json_list(size)
    table_db.raw_reply = RawReply(chunks(body), framing, len(body), pause=pause)
    start = time.monotonic()
    reply = DBQueryer("calibration").queryDB({})
    took = time.monotonic() - start
    if size <= REPLY_CAP:
        assert reply == [0] * ((size - 1) // 2)
        return
    assert reply == TOO_LARGE
    assert took < 3 and table_db.raw_sent < 3 * REPLY_CAP  # socket buffers hold the rest


@pytest.mark.parametrize("body", [
    b'{"code": 0, "data": [1.5, -2.25e-3, 1e400, 18446744073709551616]}',
    b'{"code": 0, "data": [1]}\x00{"code": 5}',
    b'{"code": 0, "data": "\\ud800 e000 f00d ffff"}',
], ids=["numbers", "text after a NUL", "lone surrogate"])
def test_client_reads_a_reply_as_json_loads_reads_it(table_db, reading_locale, body):
    table_db.raw_reply = RawReply([body], "length", len(body))
    try:
        expected = json.loads(body)
    except json.JSONDecodeError as e:
        expected = str(e)
    assert DBQueryer("calibration").queryDB({}) == expected


def test_client_answers_a_reply_nested_deeper_than_decodes_with_its_failure(table_db):
    native.testing.set_db_request_timeout(10)
    body = b"[" * (1 << 20) + b"]" * (1 << 20)
    table_db.raw_reply = RawReply([body], "length", len(body))
    reply = DBQueryer("calibration").queryDB({})
    assert reply == "maximum recursion depth exceeded while decoding a JSON array from a unicode string"


def test_upload_refuses_a_reply_past_the_cap(table_db):
    body = json_list(REPLY_CAP + 1)
    table_db.raw_reply = RawReply(chunks(body), "close")
    with pytest.raises(OSError, match=TOO_LARGE):
        DBQueryer("calibration").uploadDB({"a": 1})


_PEAK_CHILD = textwrap.dedent("""
    import resource
    from orvcore.db.QEXDBQueryer import DBQueryer
    q = DBQueryer("calibration")
    before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    reply = q.queryDB({})
    after = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    print(repr(reply), (after - before) // 1024)
""")


def test_client_memory_stays_modest_with_a_flood(table_db):
    # 48 MiB of empty objects would take some 4 GiB decoded.
    table_db.raw_reply = RawReply(chunks(json_list(6 * REPLY_CAP, b"{}")), "close")
    env = dict(os.environ, MONGO_DB_API_URL=table_db.base_url)
    child = subprocess.run([sys.executable, "-c", _PEAK_CHILD], env=env, capture_output=True,
                           text=True, timeout=60, check=True)
    reply, grown_mib = child.stdout.splitlines()[-1].rsplit(" ", 1)
    assert reply == repr(TOO_LARGE)
    assert int(grown_mib) < 64


@pytest.mark.parametrize("delay, timeout, decoded", [
    (0.0, 10.0, True),
    # Arrives whole some 50 ms before the bound, far too little to decode 2.4 million objects:
    # decoding stops by the bound. (On a loaded machine the transfer itself may be the one to
    # run out of time; either way the call ends within it.)
    (1.95, 2.0, False),
])
def test_client_call_ends_within_its_time_out_decoding_included(table_db, delay, timeout, decoded):
    native.testing.set_db_request_timeout(timeout)
    body = json_list(7 << 20, b"{}")
    table_db.raw_reply = RawReply(chunks(body), "length", len(body), delay=delay)
    start = time.monotonic()
    reply = DBQueryer("calibration").queryDB({})
    took = time.monotonic() - start
    if decoded:
        assert reply == [{}] * ((len(body) - 1) // 3)
    else:
        assert isinstance(reply, str) and reply.startswith("Operation timed out after ")
    assert took < timeout + 0.2


def encoded(text, codec, bom=b""):
    return bom + text.encode(codec, "surrogatepass")


REPLY = '{"code": 0, "data": {"n": "Ω \U0001f600 \ud800", "v": [1.5, null]}}'


@pytest.mark.parametrize("body", [
    encoded(REPLY, "utf-8", b"\xef\xbb\xbf"),
    encoded(REPLY, "utf-16-le"),
    encoded(REPLY, "utf-16-be"),
    encoded(REPLY, "utf-16-le", b"\xff\xfe"),
    encoded(REPLY, "utf-16-be", b"\xfe\xff"),
    encoded(REPLY, "utf-32-le"),
    encoded(REPLY, "utf-32-be"),
    encoded(REPLY, "utf-32-le", b"\xff\xfe\x00\x00"),
    encoded(REPLY, "utf-32-be", b"\x00\x00\xfe\xff"),
    encoded("7", "utf-16-le"),                         # two bytes: told by one zero
    encoded('"\udc00\ud800"', "utf-16-le"),          # lone surrogates pass
    encoded(REPLY, "utf-16-le") + b"x",                # an odd byte at the end
    encoded('[1, "\U0010ffff"]', "utf-32-le").replace(b"\xff\xff\x10\x00", b"\x00\x00\x11\x00"),
    encoded("[1]", "utf-32-be")[:-2],                  # a unit cut short
    b"\xef\xbb\xbf\xef\xbb\xbf{}",                      # a mark left after decoding is text
    b"\xef\xbb\xbf[\"\xff\"]",                           # positions count past the mark
    b'["\xed\xa0\x80", "\xed\xa0"]',                    # a surrogate's form passes, a cut one not
    b"\xff\xfe",                                        # a mark and nothing
], ids=lambda body: body[:12].hex())
def test_client_reads_replies_as_json_loads_reads_bytes(table_db, body):
    try:
        expected = json.loads(body)
    except ValueError as e:
        expected = str(e)
    table_db.raw_reply = RawReply([body], "length", len(body))
    assert DBQueryer("calibration").queryDB({}) == expected


def test_front_reads_a_utf16_reply(table_db):
    body = encoded('{"code": 0, "data": {"list": [26.5, 28]}}', "utf-16-le", b"\xff\xfe")
    table_db.raw_reply = RawReply([body], "length", len(body))
    front = _QEXTableDB("calibration", {"sn": SN, "frequency": 28})
    assert front.getTableList("Freq").RetData == [26.5, 28]


# ---- front ------------------------------------------------------------------------------------

def test_front_template_is_the_callers_dict(table_db):
    template = {"sn": SN, "frequency": 28}
    front = _QEXTableDB("calibration", template)
    assert front.setFreq(26.5).RetData is None
    assert front.setTesselName("kit-A").RetCode is RetCode.OK
    assert template == {"sn": SN, "frequency": 26.5, "TESSEL_NAME": "kit-A"}
    template["extra"] = 1
    front.query("VER", applySetting=0)
    with pytest.raises(QEXTableDBError):
        front.query(["TX", "COMDR"], "BOARD_1")
    [multi] = table_db.recorded()
    assert multi.command == "getMultiData"
    assert multi.body == {
        "query-0": {"sn": SN, "frequency": 26.5, "TESSEL_NAME": "kit-A", "extra": 1,
                    "category": "GENERAL", "query": ["VER"]},
        "query-1": {"sn": SN, "frequency": 26.5, "TESSEL_NAME": "kit-A", "extra": 1,
                    "category": "BOARD_1", "query": ["TX.COMDR"]}}
    with pytest.raises(TypeError, match="Argument 'temp' has incorrect type"):
        _QEXTableDB("calibration", [("sn", SN)])


@pytest.mark.parametrize("switch, code, msg", [
    ("silent", RetCode.ERROR_DB_SERVER, "DB server connection error"),
    ("not_json", RetCode.ERROR_DB_SERVER, "DB server connection error"),
    ("error", RetCode.ERROR_DB_FEEDBACK, "table locked"),
])
def test_front_failures_raise_their_result(table_db, switch, code, msg):
    setattr(table_db, switch, (9, "table locked") if switch == "error" else True)
    front = _QEXTableDB("calibration", {"sn": SN, "frequency": 28})
    with pytest.raises(QEXTableDBError) as err:
        front.getTableList("Freq")
    assert (err.value.ret.RetCode, err.value.ret.RetMsg, str(err.value)) == (code, msg, msg)
    assert table_db.recorded()[0].path.endswith("/getFreqList")


# ---- web-mode manager ---------------------------------------------------------------------------

def web_manager(table_db, table, freq=None):
    table_db.add_table(table.sn, table.freq, table.tree())
    return CalibrationTableManager(table.sn, table.freq if freq is None else freq,
                                   lambda: (table.boards, table.ics, table.channels),
                                   is_web_mode=True)


def bodies(fake, command=None):
    return [r.body for r in fake.recorded() if command in (None, r.command)]


def test_web_manager_construction_and_information(table_db, capsys):
    table = cali_tables.CaliTable()
    m = web_manager(table_db, table)
    assert capsys.readouterr().out.endswith(f"{table_db.base_url}/calibration/table/\n")
    assert m._freq_list == []
    with pytest.raises(AttributeError):
        m._CaliTable
    assert m.checkCaliTableLocation().RetData is True
    assert m.parse(28).RetCode is RetCode.OK
    assert table_db.recorded() == []
    assert m.getFrequencyList().RetData == [28.0] and m._freq_list == [28.0]
    assert m.queryCaliTableVer().RetData == "2.0.0"
    assert m.getDR().RetData == {"RX": [-12.0, -6.0], "TX": [-10.0, -5.0]}
    assert m.getDR(RFMode.TX).RetData == [-10.0, -5.0]
    assert [r.command for r in table_db.recorded()] == ["getFreqList", "getData", "getData",
                                                        "getData"]
    assert bodies(table_db)[0] == {"sn": SN, "frequency": 28}
    assert bodies(table_db)[1] == {"sn": SN, "frequency": 28, "category": "GENERAL",
                                   "query": ["VER"]}
    assert bodies(table_db)[3]["query"] == ["DR.TX"]


def test_web_offsets_ranges_and_tc(table_db):
    table = cali_tables.CaliTable(boards=4)
    tree = table.tree()
    m = web_manager(table_db, table)
    assert m._getBoardsOffset([1, 2, 3, 4]) == [
        list(tree[f"BOARD_{b}"]["TX"]["OFFSET_CHIP_1"].values()) for b in range(1, 5)]
    multi = bodies(table_db, "getMultiData")
    assert len(table_db.recorded()) == 2 and len(multi) == 2  # one request per RF mode
    assert [p["category"] for p in multi[0].values()] == ["BOARD_1", "BOARD_2", "BOARD_3",
                                                          "BOARD_4"]
    assert multi[1]["query-3"]["query"] == ["RX.OFFSET_CHIP_1"]

    table_db.clear()
    assert m.getELEDR().RetData == [[table.eledr(n, "TX")[0] for n in range(1, 5)],
                                    [table.eledr(n, "RX")[0] for n in range(1, 5)]]
    assert m._getBoardCOMDR(RFMode.RX, 3) == table.comdr(4, "RX")
    assert m._searchComStepDR(2, "TX", -8, -2) == ["COM_2"]
    one = bodies(table_db)
    assert len(one) == 8 and one[0]["query"] == ["TX.COMDR", "TX.ELEDR", "TX.COMSTEPDR"]

    table_db.clear()
    assert m._getTC() == [[[8, 6, 2, 11]] * 4]
    assert [(b["category"], b["query"]) for b in bodies(table_db)][:2] == [
        ("BOARD_1", ["TX.TC"]), ("BOARD_1", ["RX.TC"])]
    assert len(table_db.recorded()) == 8


def test_web_one_board_offsets_and_failures(table_db, caplog):
    table = cali_tables.CaliTable()
    m = web_manager(table_db, table)
    table_db.error = (5, "table locked")
    r = m._getBoardsOffset([1])
    assert (r.RetCode, r.RetMsg) == (RetCode.ERROR_DB_FEEDBACK, "table locked")
    assert "Exception: [RetType] ERROR_DB_FEEDBACK, table locked" in caplog.messages
    assert m.getCOMDR().RetCode is RetCode.ERROR_DB_FEEDBACK
    with pytest.raises(QEXTableDBError):
        m._getBoardELEDR(0, 0)
    with pytest.raises(QEXTableDBError):
        m._getTC()
    table_db.error = None
    table_db.not_json = True
    assert m.getFrequencyList().RetCode is RetCode.ERROR_DB_SERVER
    assert m._freq_list == []
    assert m.queryCaliTableVer().RetMsg == "DB server connection error"
    table_db.not_json = False
    table_db.clear()
    assert m._getBoardsOffset([1], "RX") == [list(table.tree()["BOARD_1"]["RX"]["OFFSET_CHIP_1"].values())]
    assert [r.command for r in table_db.recorded()] == ["getData", "getData"]


def test_web_com_data_is_batched_and_cached(table_db, caplog):
    caplog.set_level("DEBUG", logger="CaliTbl")
    table = cali_tables.CaliTable(boards=4, steps=(2, 5), gains=(0.0, 3.5), phases=(0, 45))
    m = web_manager(table_db, table)
    args = ("TX", 4, 1, [1, 2], [[3.5, 0.0]] * 4, [[45, 0]] * 4, [["COM_2", "COM_5"]] * 4)
    data = m._getComData(*args)
    tree = table.tree()
    assert data == [{s: [tree[f"BOARD_{n}"]["TX"]["DATA_CHIP_1"][s][k] for k in ("1_35_45", "2_0_0")]
                     for s in ("COM_2", "COM_5")} for n in range(1, 5)]
    [req] = table_db.recorded()
    assert req.command == "getMultiData"
    assert [p["category"] for p in req.body.values()] == ["BOARD_1", "BOARD_2", "BOARD_3",
                                                          "BOARD_4"]
    assert req.body["query-0"]["query"][0] == "TX.DATA_CHIP_1.COM_2.1_35_45"

    assert m._getComData(*args) == data
    assert len(table_db.recorded()) == 1
    assert "[ComData] Fetched from cache" in caplog.messages
    m.parse(28)  # a new frequency empties the cache
    assert m._getComData(*args) == data
    assert len(table_db.recorded()) == 2

    table_db.silent = True
    assert m._getComData("TX", 2, 1, [1], [[0.0], [0.0]], [[0], [0]], [["COM_2"]] * 2) == []
    assert any(msg.startswith("Exception to fetch ComData") for msg in caplog.messages)
