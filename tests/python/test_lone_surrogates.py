"""Text holding lone surrogates (a name decoded with "surrogateescape", JSON's "\\udcff") is
taken as Python takes it: unchanged through the service, its pickled state, its results and
JSON; written to log files and used as a file name as Python would."""

import json
import logging
import os
import pickle
import socket
import subprocess
import sys
import textwrap

import pytest

import orvcore._orvcore as native
import service_fakes as fakes
from link_fixtures import logged_failure
from serial_detector import SerialDetector
from service_fixtures import DRIVER_TYPE, lines_result, messages
from orvcore.ORVCoreService import ORVCoreService
from orvcore.QEXCommService import QEXCommService, _ComPortConn, _ComPortScanner, _TCPConn, _webConn
from orvcore.QEXLogging import LogFileHandler
from orvcore.QEXPublic import RetCode
from orvcore.QEXUtils import RetType, RspType, _RspType

TEXTS = ["\udcff", "\ud800", "a\udc80b", "\ud83d\ude00"]
IDS = ["escaped-byte", "high", "inside", "pair-halves"]
each_text = pytest.mark.parametrize("text", TEXTS, ids=IDS)
FW = {"QUERY_FW_VERSION": "1.2.11", "QUERY_TEMP": 41}


def web_service(host, sn, client_id):
    svc = ORVCoreService(web_callback=host, web_client_id=client_id)
    svc.scanDevices(callback=lambda mode, iface: lines_result(f"{sn},10.0.0.1,8"))
    return svc


@each_text
def test_web_mode_serves_and_pickles_the_client_id_unchanged(env, text):
    host = fakes.RecordingHost(replies=FW)
    svc = web_service(host, "S1", text)
    assert svc.initDev("S1").RetCode is RetCode.OK
    assert svc.web_client_id == text and env.web_comms[-1].web_client_id == text
    ret = svc.getTemperature("S1")
    assert (ret.RetCode, ret.RetData) == (RetCode.OK, 41)

    restored = pickle.loads(pickle.dumps(svc))
    assert restored.web_client_id == text
    assert restored.__getstate__()["web_client_id"] == text


@each_text
def test_a_scanned_serial_number_keeps_the_text(env, text):
    svc = web_service(fakes.RecordingHost(replies=FW), "S" + text, "client-1")
    assert list(svc.getScanInfo().RetData) == ["S" + text]
    assert list(svc.getScanInfo("S" + text).RetData) == ["S" + text]


@each_text
def test_local_init_hands_the_address_on_unchanged(env, text):
    svc = ORVCoreService()
    assert svc.initDev("S1", text, DRIVER_TYPE).RetCode is RetCode.OK
    assert env.comm.connects[-1][:2] == ("S1", text)


@each_text
def test_a_link_to_such_an_address_fails_as_pythons_lookup_fails(clock, caplog, text):
    # No lookup is made: the name is refused as the idna codec refuses it.
    with pytest.raises(UnicodeError) as python_error:
        socket.getaddrinfo(text, 5025)
    assert _TCPConn(text, 5025).initConnection(1) is False
    # Not an OSError: the link reports it as any other failure of the connect.
    record = logged_failure(caplog, f"Other exception while connecting to {text}:5025")
    assert type(record.exc_info[1]) is UnicodeError
    assert str(record.exc_info[1]) == str(python_error.value)


# Each of the service's answers to a serial number it does not know, and an ordinary text it
# answers alike (initDev refuses any serial number unfit for a file name).
UNKNOWN_SN = {
    "dispatch": (lambda svc, sn: svc.getCount(sn), "NOPE"),
    "keyword dispatch": (lambda svc, sn: svc.getCount(sn=sn), "NOPE"),
    "DeInitDev": (lambda svc, sn: svc.DeInitDev(sn), "NOPE"),
    "getDeviceConnection": (lambda svc, sn: svc.getDeviceConnection(sn), "NOPE"),
    "getScanInfo": (lambda svc, sn: svc.getScanInfo(sn), "NOPE"),
    "initDev": (lambda svc, sn: svc.initDev(sn, "10.0.0.1", DRIVER_TYPE), "NO/PE"),
}


@each_text
@pytest.mark.parametrize("operation", list(UNKNOWN_SN))
def test_an_unknown_serial_number_is_answered_as_any_other(env, text, operation):
    call, stand_in = UNKNOWN_SN[operation]
    svc = ORVCoreService()
    plain = call(svc, stand_in)
    env.log.clear()
    ret = call(svc, text)
    assert ret.RetCode is plain.RetCode and ret.RetCode is not RetCode.OK
    # The message holds the text itself, or its repr where the message shows one.
    assert ret.RetMsg in {plain.RetMsg.replace(stand_in, text),
                          plain.RetMsg.replace(repr(stand_in), repr(text))}
    assert ret.RetMsg in messages(env.log)


# (change to a saved state, with `T` standing for the text; the error it gives, if any)
STATE_CHANGES = [
    (lambda s, t: s.update({"extra" + t: 1}), ValueError),
    (lambda s, t: s.update(_ORVCoreService__scan_info={t: [t, "8", False]}), TypeError),
    (lambda s, t: s.update(_ORVCoreService__scan_info={t: [t, 8, False]}), None),
    (lambda s, t: s.update(web_client_id=t), None),
]


@each_text
def test_an_error_naming_the_text_keeps_it(text):
    with pytest.raises(ValueError) as raised:
        QEXCommService().getDeviceInterface(text)
    assert str(raised.value) == f"Fail to get device interface for SN: {text}"


@each_text
@pytest.mark.parametrize("change, error", STATE_CHANGES,
                         ids=["unknown key", "bad scan entry", "scan entry", "client id"])
def test_a_saved_state_holding_the_text_is_judged_as_any_other(env, text, change, error):
    host = fakes.RecordingHost(replies=FW)
    state = web_service(host, "S1", "client-1").__getstate__()
    change(state, text)
    svc = ORVCoreService()
    if error:
        with pytest.raises(error) as refused:
            svc.__setstate__(state)
        plain = dict(web_service(host, "S1", "client-1").__getstate__())
        change(plain, "STAND-IN")
        with pytest.raises(error) as refused_plain:
            ORVCoreService().__setstate__(plain)
        assert str(refused.value) == str(refused_plain.value).replace("STAND-IN", text)
        return
    svc.__setstate__(state)
    kept = ("web_client_id", "_ORVCoreService__scan_info")
    assert [svc.__getstate__()[k] for k in kept] == [state[k] for k in kept]


@each_text
def test_a_web_connection_keeps_the_text(text):
    host = fakes.RecordingHost()
    conn = _webConn("S" + text, host, text)
    assert (conn.sn, conn.web_client_id) == ("S" + text, text)
    conn.sendCmd("QUERY_TEMP", _RspType.RSP_INT)
    assert host.calls == [("S" + text, "QUERY_TEMP", _RspType.RSP_INT)]
    copy = pickle.loads(pickle.dumps(conn))
    assert (copy.sn, copy.web_client_id) == ("S" + text, text)


@each_text
def test_results_go_to_json_and_back_as_pythons_json_takes_them(text):
    data = {text: [text, 1.5, {"k": text}]}
    ret = RetType(RetCode.OK, text, data)
    assert ret.toJson() == json.dumps({"RetCode": 0, "RetMsg": text, "RetData": data})
    assert str(ret) == str(data)
    back = RetType()
    back.reload(ret.toJson())
    loaded = json.loads(ret.toJson())  # halves of a pair come back joined, as here
    assert (back.RetMsg, back.RetData) == (loaded["RetMsg"], loaded["RetData"])


# JSON texts holding lone surrogates as themselves (as a str decoded with "surrogateescape"
# holds them), in keys and values, beside escapes; Python's json.loads is the oracle.
RAW_SURROGATE_DOCS = {
    "low": '"\udcff"',
    "high": '"\ud800"',
    "in a key and its value": '{"k\udc80": "\udbff x"}',
    "raw pair": '"\ud83d\ude00"',
    "escaped high, raw low": '"\\ud83d\ude00"',
    "raw high, escaped low": '"\ud83d\\ude00"',
    "beside an escaped pair": '["\udfff\\ud83d\\ude00\udcff"]',
    "beside simple escapes": '"\\"\udcff\\\\\ud800\\n"',
    "outside a string": '\udcff',
    "after a value": '[1\udcff]',
    "a value of an object": '{"a\udcff": \udcff}',
    "in an unterminated string": '["\udcff',
}


@pytest.mark.parametrize("value", RAW_SURROGATE_DOCS.values(), ids=RAW_SURROGATE_DOCS.keys())
def test_a_result_reloads_raw_surrogates_as_pythons_json_loads_them(value):
    doc = '{"RetCode": 0, "RetMsg": "m", "RetData": [%s]}' % value
    try:
        expected = json.loads(doc)
    except json.JSONDecodeError as python_error:
        with pytest.raises(json.JSONDecodeError) as refused:
            RetType().reload(doc)
        assert (str(refused.value), refused.value.doc) == (str(python_error), doc)
        return
    back = RetType()
    back.reload(doc)
    assert (back.RetMsg, back.RetData) == (expected["RetMsg"], expected["RetData"])
    assert ascii(back.RetData) == ascii(expected["RetData"])  # the same code points


@each_text
def test_a_table_file_that_cannot_hold_the_text_is_not_saved(loaded, text):
    # Python's json.dump into the UTF-8 file fails on the surrogate: the save answers that.
    path = loaded._BeamPatternTableManager__path
    before = open(path, "rb").read()
    ret = loaded._saveToBeamTableFile(new_table={"VERSION": "v2.0.0", "note": text})
    assert (ret.RetCode, ret.RetMsg) == (RetCode.ERROR_BF_BEAM_FILE, "BeamFile saving exception")
    assert open(path, "rb").read() == before


# os.fsencode's answer for each text: the escaped byte, or Python's refusal
def fs_name(name):
    try:
        return os.fsencode(name)
    except UnicodeEncodeError:
        return None


@each_text
def test_a_folder_name_is_made_as_python_makes_it(env, text):
    svc = ORVCoreService()
    base = str(env.root / ("root" + text))
    ret = svc.setRootDirectory(base_dir=base)
    if fs_name(base) is None:
        # The refusal is logged; the printed notice of the failure then fails as Python's
        # print would on this text, and the operation answers that failure.
        assert ret.RetCode is RetCode.ERROR
        assert any("surrogates not allowed" in m for m in messages(env.log))
        assert fs_name("root" + text) not in os.listdir(os.fsencode(env.root))
        return
    assert ret.RetCode is RetCode.OK
    assert ret.RetData["root_directory"] == base
    assert os.path.isdir(os.path.join(base, "files"))
    assert fs_name("root" + text) in os.listdir(os.fsencode(env.root))


LOG_CASE = '''
import logging, os
import orvcore._orvcore as native
from orvcore.QEXLogging import LogFileHandler, QEXLogging
from orvcore.QEXUtils import _Utils

root_dir = os.getcwd()
_Utils._initRoot(root_dir, root_dir + "/files", root_dir + "/logs")
QEXLogging().applyLogger()
root = logging.getLogger()
library = next(h for h in root.handlers if isinstance(h, LogFileHandler))
own = LogFileHandler("library.log", encoding="utf-8", errors=ERRORS)
own.setFormatter(library.formatter)
root.handlers[root.handlers.index(library)] = own
library.close()
mirror = logging.getLogger("mirror")
mirror.propagate = False
python_handler = logging.FileHandler("python.log", encoding="utf-8", errors=ERRORS)
python_handler.setFormatter(library.formatter)
mirror.addHandler(python_handler)

messages = ["sn " + TEXT, "plain"]
native.testing.emit_logs_in_operation([("Comm", 40, m) for m in messages])
logging.getLogger("Comm").error(messages[0])
for m in messages + messages[:1]:
    mirror.error(m)
'''


def logged_lines(path, logger):
    return [line.split(b" - ", 1)[1].replace(logger.encode(), b"LOGGER")
            for line in path.read_bytes().splitlines()]


@each_text
@pytest.mark.parametrize("errors", [None, "backslashreplace", "surrogateescape"])
def test_a_record_holding_the_text_is_written_as_pythons_file_handler_writes_it(
        tmp_path, text, errors):
    os.makedirs(tmp_path / "logs")
    code = LOG_CASE.replace("ERRORS", repr(errors)).replace("TEXT", ascii(text))
    done = subprocess.run([sys.executable, "-c", textwrap.dedent(code)], cwd=tmp_path,
                          capture_output=True, timeout=120)
    assert done.returncode == 0, done.stderr
    library = logged_lines(tmp_path / "library.log", "Comm")
    assert library == logged_lines(tmp_path / "python.log", "mirror")
    try:
        text.encode("utf-8", errors or "strict")
        written = 3
    except UnicodeEncodeError:
        written = 1  # only "plain": each record holding the text failed on both sides
    assert len(library) == written
    assert done.stderr.count(b"--- Logging error ---") == 2 * (3 - written)


def opened_as(handler_class, folder, name):
    """What opening a log file of that name gives: the names in the folder, or the error."""
    folder.mkdir()
    try:
        handler = handler_class(str(folder / name), encoding="utf-8")
    except UnicodeEncodeError as e:
        return (str(e), e.start, e.end, e.reason)
    handler.close()
    return os.listdir(os.fsencode(folder))


@each_text
def test_a_log_file_is_named_as_pythons_file_handler_names_it(tmp_path, text):
    name = "log" + text + ".log"  # folders of one length: the error's positions compare
    assert opened_as(LogFileHandler, tmp_path / "a", name) == opened_as(logging.FileHandler,
                                                                        tmp_path / "b", name)


@pytest.fixture
def detector():
    with SerialDetector() as d:
        yield d


def test_a_serial_port_named_by_undecodable_bytes_serves_the_link_and_the_scan(
        detector, tmp_path):
    # A name the system listed with a byte that is no UTF-8, as os.fsdecode gives it.
    port = os.path.join(tmp_path, os.fsdecode(b"tty\xff"))
    os.symlink(detector.port, port)
    conn = _ComPortConn(port)
    assert conn.initConnection() is True
    ret = conn.sendCmd('{"CmdId": 4, "Data": [28]}\n', RspType.RSP_INT)
    assert (ret.RetCode, ret.RetData) == (RetCode.OK, 0.512)
    conn.closeConnection()

    native.testing.use_serial_ports([(port, "USB Serial", "USB VID:PID=1A86:7523")],
                                    timeout_scale=0.3)
    try:
        found = _ComPortScanner().scan()
    finally:
        native.testing.use_serial_ports(None)
    assert found.RetData == [f"PD-24010001,{port},{detector.dev_type}"]


# Port names Python's os.open refuses: one os.fsencode cannot encode, and missing ones whose
# error text shows the name by its repr.
@pytest.mark.parametrize("name", ["tty\ud800", "missing\udcff", "it's missing\udcff"])
def test_a_port_that_cannot_be_opened_fails_as_pythons_open_fails(tmp_path, caplog, name):
    port = os.path.join(tmp_path, name)
    with pytest.raises((OSError, UnicodeEncodeError)) as python_error:
        os.open(port, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
    conn = _ComPortConn(port)
    assert conn.initConnection() is False
    assert conn.getConnAvailable() is None
    refused = python_error.value
    if isinstance(refused, OSError):
        logged_failure(caplog, f"ComPort exception while connecting to {port}: "
                               f"could not open port {port}: {refused}")
        return
    # Not the serial library's failure: os.open raised before the system was asked.
    record = logged_failure(caplog, f"ComPort exception while connecting to {port}")
    assert type(record.exc_info[1]) is UnicodeEncodeError
    assert str(record.exc_info[1]) == str(refused)
