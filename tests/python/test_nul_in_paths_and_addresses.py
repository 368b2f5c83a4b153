"""A NUL inside a path or an address. The system reads such a text only up to the NUL, so the
part before it would be opened, created, overwritten or connected to; the library refuses it
as Python does (open()'s ValueError "embedded null byte", or the operation's own failure
where the operation reports failures itself), touching nothing."""

import os
import pathlib
import pty
import socket
import types

import pytest

from api_sweep_answers import QuietConn
from dfu_support import target
from orvcore.ORVCoreService import ORVCoreService
from orvcore.QEXCommService import QEXCommService, _ComPortConn
from orvcore.QEXFpga import FpgaTool
from orvcore.QEXLogging import LogFileHandler
from orvcore.QEXPublic import DevInterface, RetCode
from orvcore.QEXUtils import _Utils
from orvcore.qexdev.device import QEXDevType
from orvcore.qexdev.surface_phase_synth import convert_csv

NUL_BYTE = ("ValueError", "embedded null byte")


def as_kind(text, kind):
    if kind == "bytes":
        return os.fsencode(text)
    if kind == "PathLike":
        return pathlib.PurePosixPath(text)
    return text


def outcome(call):
    """What the call answers, in a form the table can hold: the error raised, a RetType's
    code, or the plain value."""
    try:
        result = call()
    except Exception as e:  # noqa: BLE001 - the error is what is compared
        return type(e).__name__, str(e)
    return getattr(result, "RetCode", result)


def folder_state(folder):
    """Every name under the folder and each file's bytes; the library's own log folder only
    by name, since refusals are logged there."""
    state = {}
    for dirpath, dirnames, filenames in os.walk(folder):
        rel = os.path.relpath(dirpath, folder)
        if rel.startswith("orv_core_log"):
            continue
        state.update({os.path.join(rel, d): None for d in dirnames})
        for name in filenames:
            with open(os.path.join(dirpath, name), "rb") as f:
                state[os.path.join(rel, name)] = f.read()
    return state


# (entry point, path kinds it takes, a NUL path whose part before the NUL names an existing
# file or a new name, the call, what it answers)
PATH_CASES = [
    ("convert_csv output", ("str", "bytes", "PathLike"), "victim\0.csv",
     lambda p, env: convert_csv("in.csv", p), NUL_BYTE),
    ("convert_csv input", ("str", "bytes", "PathLike"), "in.csv\0.x",
     lambda p, env: convert_csv(p, "made.csv"), NUL_BYTE),
    ("LogFileHandler", ("str", "bytes", "PathLike"), "made\0.log",
     lambda p, env: LogFileHandler(p), NUL_BYTE),
    ("LogFileHandler over a file", ("str",), "victim\0.log",
     lambda p, env: LogFileHandler(p, maxBytes=1, backupCount=2), NUL_BYTE),
    # Construction stops at a folder it cannot create, as for one it may not create.
    ("working_root", ("str", "PathLike"), "made\0x",
     lambda p, env: outcome(lambda: ORVCoreService(working_root=p))[0], "OSError"),
    ("setRootDirectory", ("str", "PathLike"), "made\0x",
     lambda p, env: env.service.setRootDirectory(p), RetCode.ERROR),
    ("setRootDirectory folder name", ("str",), "made\0x",
     lambda p, env: env.service.setRootDirectory(None, p), RetCode.ERROR),
    ("_createDirectory", ("str", "PathLike"), "made\0x",
     lambda p, env: env.service._createDirectory(p), False),
    ("FPGA update file", ("str",), "victim.bin\0.bin",
     lambda p, env: FpgaTool(QuietConn())._checkUpdateFile(p), False),
    ("FPGA container header", ("str",), "victim.tbin\0.tbin",
     lambda p, env: FpgaTool(QuietConn())._checkFileHeader(p), False),
    ("FPGA program file", ("str",), "victim.bin\0.bin",
     lambda p, env: FpgaTool(QuietConn())._fpgaProgramFile(p), NUL_BYTE),
    ("DFU file", ("str",), "victim.tbin\0.tbin",
     lambda p, env: target().checkDFUHeader(p), RetCode.ERROR_DFU_HEADER),
]


@pytest.fixture
def working_folder(tmp_path, monkeypatch):
    """The current folder, holding files the part before a NUL would name; the service made
    beforehand, so that only what the call itself does shows."""
    monkeypatch.chdir(tmp_path)
    for name in ("victim", "victim.csv", "victim.log", "victim.bin", "victim.tbin"):
        (tmp_path / name).write_bytes(b"kept as it was\n")
    (tmp_path / "in.csv").write_text("1,2\n3,4\n")
    saved_dirs = (_Utils._get_root(), _Utils._get_files_dir(), _Utils._get_log_dir())
    yield tmp_path, types.SimpleNamespace(service=ORVCoreService())
    _Utils._initRoot(*saved_dirs)


@pytest.mark.parametrize(
    "name,kind,path,call,expected",
    [pytest.param(name, kind, path, call, expected, id=f"{name}-{kind}")
     for name, kinds, path, call, expected in PATH_CASES for kind in kinds])
def test_a_path_holding_a_nul_is_refused_and_nothing_is_touched(
        working_folder, name, kind, path, call, expected):
    folder, env = working_folder
    before = folder_state(folder)
    got = outcome(lambda: call(as_kind(path, kind), env))
    assert got == expected
    assert folder_state(folder) == before


def test_the_device_log_export_refuses_a_folder_holding_a_nul(working_folder, instrument):
    import beamformer
    from orvcore.QEXCommService import _TCPConn
    from orvcore.qexdev.DevQuarnBrio import QuarnBrio28A

    folder, _ = working_folder
    sim = instrument(beamformer)
    link = _TCPConn(sim.host)
    assert link.initConnection()
    device = QuarnBrio28A("SN1", sim.host, int(QEXDevType.DEV_QUARN_BRIO_28A), link)
    before = folder_state(folder)
    assert device.exportDevLog("made\0x").RetCode is RetCode.ERROR_EXPORT_LOG
    assert folder_state(folder) == before


@pytest.fixture
def listener():
    """A TCP peer on the instruments' port that counts who connects."""
    with socket.socket() as server:
        server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        server.bind(("127.0.0.1", 5025))
        server.listen(4)
        server.settimeout(0.2)

        def connections():
            count = 0
            try:
                while True:
                    server.accept()[0].close()
                    count += 1
            except socket.timeout:
                return count

        yield connections


def test_an_address_holding_a_nul_is_a_connection_that_cannot_be_made(working_folder, listener):
    _, env = working_folder
    comm = QEXCommService()
    unreachable = comm.connectDevice("A0", "127.0.0.2", DevInterface.LAN)
    assert unreachable.RetCode is RetCode.ERROR_COMM_INIT
    got = comm.connectDevice("A1", "127.0.0.1\0junk", DevInterface.LAN)
    assert (got.RetCode, got.RetMsg) == (unreachable.RetCode, unreachable.RetMsg)

    via_service = env.service.initDev("QC", "127.0.0.1\0junk", QEXDevType.DEV_QUARNCORA)
    unreachable = env.service.initDev("QD", "127.0.0.2", QEXDevType.DEV_QUARNCORA)
    assert unreachable.RetCode is not RetCode.OK
    assert ((via_service.RetCode, via_service.RetMsg.replace("QC", "QD")) ==
            (unreachable.RetCode, unreachable.RetMsg))
    assert listener() == 0


def test_a_serial_port_name_holding_a_nul_opens_no_port():
    controller, port = pty.openpty()
    try:
        name = os.ttyname(port)
        assert _ComPortConn(name + "\0junk").initConnection() is False
        comm = QEXCommService()
        missing = comm.connectDevice("S0", name + "-missing", DevInterface.COMPORT)
        got = comm.connectDevice("S1", name + "\0junk", DevInterface.COMPORT)
        assert (got.RetCode, got.RetMsg) == (missing.RetCode, missing.RetMsg)
        assert missing.RetCode is RetCode.ERROR_COMM_INIT
        opened = _ComPortConn(name)  # the name itself is a port that opens
        assert opened.initConnection() is True
        opened.closeConnection()
    finally:
        os.close(controller)
        os.close(port)


def test_a_database_table_or_command_holding_a_nul_sends_no_request(table_db):
    from orvcore.db.QEXDBQueryer import DBQueryer

    malformed = "URL using bad/illegal format or missing URL"
    assert DBQueryer("calib\0ration").queryDB({"sn": "X"}) == malformed
    assert DBQueryer("calibration").queryDB({"sn": "X"}, "get\0Data") == malformed
    with pytest.raises(OSError, match=malformed):
        DBQueryer("calib\0ration").uploadDB({"sn": "X"})
    assert table_db.recorded() == []


def test_a_usb_bridge_serial_holding_a_nul_opens_no_bridge(bench):
    comm = QEXCommService()
    got = comm.connectDevice("FT9X\0junk-4410", "", DevInterface.USB)
    bench.open_error = OSError("FT_DEVICE_NOT_FOUND")
    missing = comm.connectDevice("FT9Y-4410", "", DevInterface.USB)
    assert (got.RetCode, got.RetMsg) == (missing.RetCode, missing.RetMsg)
    assert missing.RetCode is RetCode.ERROR_COMM_INIT
    assert bench.opened == ["FT9Y"]
