"""The beamformer's device log export over a real loopback socket: what the log file holds,
when the dump ends, how a dump cut short or a link without a raw channel is reported, and
that the link keeps its time-out whatever happens."""

import datetime
import logging
import os

import pytest

from orvcore.ORVCoreService import ORVCoreService
from orvcore.QEXCommService import _TCPConn
from orvcore.QEXPublic import RetCode
from orvcore.QEXUtils import RetType, RspType
from orvcore.qexdev.device import QEXDevType

import beamformer

BRIO = QEXDevType.DEV_QUARN_BRIO_28A
HEADER = "export started.\n---------------------------\r\n"
FOOTER = "\n---------------------------\nexport completed.\n"


@pytest.fixture
def sim(files_dir, instrument):
    return instrument(beamformer)


def driver(sim, link_class=_TCPConn):
    from orvcore.qexdev.DevQuarnBrio import QuarnBrio28A
    link = link_class(sim.host)
    assert link.initConnection()
    return QuarnBrio28A("SN1", sim.host, int(BRIO), link), link


def log_files(folder):
    return sorted(folder.glob("DevLog_SN1_*.log"))


def contents(folder):
    [path] = log_files(folder)
    return path.read_bytes().decode("ascii")


def test_the_file_holds_header_the_ascii_bytes_as_sent_and_footer(sim, tmp_path, caplog):
    d, link = driver(sim)
    sim.values["dump"] = {"data": b"boot ok\r\n\xb0temp \\x41 \xffdone", "end": "silent"}
    with caplog.at_level(logging.INFO):
        ret = d.exportDevLog(str(tmp_path))
    assert (ret.RetCode, ret.RetMsg, ret.RetData) == (RetCode.OK, None, None)
    assert sim.received[-1] == b"DUMP_LOG 127\r\n"
    # 0xB0 and 0xFF are dropped; the backslash sequence stays as the instrument typed it.
    assert contents(tmp_path) == HEADER + "boot ok\r\ntemp \\x41 done" + FOOTER
    [path] = log_files(tmp_path)
    stamp = path.name[len("DevLog_SN1_"):-len(".log")]
    datetime.datetime.strptime(stamp, "%Y%m%d-%H%M%S")
    assert any(r.getMessage().startswith(f"Export log: {path} completed, takes ")
               for r in caplog.records)
    assert link._TCPConn__TIMEOUT == 3
    assert d.queryHWVer().RetData == "HW-1.0"  # the link answers commands as before


def test_silence_gives_header_then_footer_and_two_exports_in_a_second_append(sim, tmp_path):
    d, _ = driver(sim)
    for _ in range(5):  # two exports take some 0.2 s: retry when they straddle a second
        folder = tmp_path / str(len(list(tmp_path.iterdir())))
        assert d.exportDevLog(str(folder)).RetCode is RetCode.OK
        assert contents(folder) == HEADER + FOOTER
        assert d.exportDevLog(str(folder)).RetCode is RetCode.OK
        if len(log_files(folder)) == 1:
            break
    assert contents(folder) == (HEADER + FOOTER) * 2


def test_a_python_link_serves_the_dump_through_its_own_operations(sim, tmp_path):
    class OwnLink(_TCPConn):
        pass

    d, link = driver(sim, OwnLink)
    sim.values["dump"] = {"data": b"from a subclass", "end": "silent"}
    assert d.exportDevLog(tmp_path).RetCode is RetCode.OK  # a path object is taken as well
    assert contents(tmp_path) == HEADER + "from a subclass" + FOOTER
    assert link._TCPConn__TIMEOUT == 3


class RefusingLink(_TCPConn):
    def pureSendTcpCmd(self, cmd):
        return RetType(RetCode.ERROR_SEND_CMD, "TCP cmd exception: " + cmd)


@pytest.mark.parametrize("case, link_class, dump, written", [
    ("closed peer", _TCPConn, {"data": b"half a log", "end": "close"}, "half a log"),
    ("endless stream", _TCPConn, {"data": b"x" * 4096, "end": "endless"}, None),
    ("refused send", RefusingLink, {"data": b"never asked for", "end": "silent"}, ""),
    ("closed link", _TCPConn, {"data": b"", "end": "silent"}, ""),
])
def test_a_dump_cut_short_is_written_and_reported(sim, tmp_path, caplog, case, link_class,
                                                 dump, written):
    d, link = driver(sim, link_class)
    link.setConnTimeout(2)
    sim.values["dump"] = dump
    if case == "closed link":
        link.closeConnection()
    ret = d.exportDevLog(str(tmp_path))
    assert (ret.RetCode, ret.RetMsg) == (RetCode.ERROR_EXPORT_LOG, "exception")
    text = contents(tmp_path)
    assert text.startswith(HEADER) and text.endswith(FOOTER)
    body = text[len(HEADER):-len(FOOTER)]
    if written is None:  # the stream stops being read at 1 MiB
        assert set(body) == {"x"} and 1 << 20 < len(body) <= (1 << 20) + 1024
    else:
        assert body == written
    assert "exception" in [r.getMessage() for r in caplog.records if r.levelno == logging.ERROR]
    assert link._TCPConn__TIMEOUT == 2


def test_no_file_when_the_folder_cannot_be_made(sim, tmp_path):
    d, _ = driver(sim)
    out = tmp_path / "out"
    out.mkdir()
    ret = d.exportDevLog(str(out / "missing" / "logs"))
    assert (ret.RetCode, ret.RetMsg) == (RetCode.ERROR_EXPORT_LOG, "exception")
    assert list(out.iterdir()) == []
    assert b"DUMP_LOG 127\r\n" not in sim.received
    # One missing level is made.
    assert d.exportDevLog(str(out / "logs")).RetCode is RetCode.OK
    assert len(log_files(out / "logs")) == 1


def test_a_link_planted_at_the_file_name_is_not_followed(sim, tmp_path):
    d, _ = driver(sim)
    target = tmp_path / "elsewhere.txt"
    target.write_text("keep me")
    now = datetime.datetime.now()
    for seconds in range(0, 30):  # whatever second a slow export names its file
        stamp = (now + datetime.timedelta(seconds=seconds)).strftime("%Y%m%d-%H%M%S")
        os.symlink(target, tmp_path / f"DevLog_SN1_{stamp}.log")
    ret = d.exportDevLog(str(tmp_path))
    assert ret.RetCode is RetCode.ERROR_EXPORT_LOG
    assert target.read_text() == "keep me"


def test_through_the_facade_into_the_working_folder_and_refused_in_web_mode(
        sim, files_dir, monkeypatch):
    monkeypatch.chdir(files_dir)
    svc = ORVCoreService(working_root=str(files_dir.parent))
    assert svc.initDev("SN1", sim.host, BRIO).RetCode is RetCode.OK
    assert svc.exportDevLog("SN1").RetCode is RetCode.OK
    assert contents(files_dir) == HEADER + FOOTER
    svc.DeInitDev("SN1")

    host_lines = []

    def host(sn, cmd, rspType):
        host_lines.append(cmd)
        return RetType(data=0 if rspType is RspType.RSP_INT else "1.2.11")

    web = ORVCoreService(web_callback=host, web_client_id="client-1",
                         working_root=str(files_dir.parent))
    web.scanDevices(callback=lambda mode, interfaces: RetType(data=[f"SN2,web,{int(BRIO)}"]))
    assert web.initDev("SN2", is_custom_calibration=True).RetCode is RetCode.OK
    ret = web.exportDevLog("SN2", str(files_dir / "web"))
    assert (ret.RetCode, ret.RetMsg) == (RetCode.ERROR_EXPORT_LOG, "exception")
    assert not any("DUMP_LOG" in str(line) for line in host_lines)
