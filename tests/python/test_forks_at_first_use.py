"""A process forked at a random moment while another thread makes the first use of a facility
(the first table-database request, the first digest, the first download, link, scan, log
record...): the child then uses the facility itself and gets what the parent got, instead of
waiting for good on a set-up the fork caught half made."""

import concurrent.futures
import sys
import textwrap

import pytest

from dfu_support import WebServer
from forking_hosts import run_script
from silent_peer import SilentPeer, SilentUdpPeer
from table_db import TableDbFake
from usb_fixtures import FAKE_PACKAGE_DIR as FAKE_FT4222

RUNS = 12
LOADER = "127.0.0.31"

# argv: facility, seed, then the peers' addresses. Each use answers with a short text that the
# child's use must repeat.
FORK_AT_FIRST_USE = textwrap.dedent('''
    import os, random, signal, sys, threading, time
    facility, seed, db_url, image_url, tcp_host, tcp_port, loader = sys.argv[1:8]
    sys.path.insert(0, os.environ["ORV_FAKE_FT4222"])
    # Imported before the race: a child forked while another thread imports a Python package
    # waits for good at its own import of it, as in any Python program.
    import ft4222
    os.environ["MONGO_DB_API_URL"] = db_url
    import orvcore._orvcore as native
    from orvcore.ORVCoreService import ORVCoreService
    from orvcore.QEXCommService import _ComPortConn, _TCPConn, _USBConn, _LANScanner
    from orvcore.QEXDFU import QEXDFU, getCurrentFirewall
    from orvcore.QEXUtils import ScanMode, _RspType
    from orvcore.db.QEXDBQueryer import DBQueryer
    from orvcore.qexdev.QEXTableManager import UDDeltaFreqTableManager

    native.testing.set_db_request_timeout(2)
    with open("fw.bin", "wb") as image:
        image.write(b"firmware" * 64)
    os.makedirs("files", exist_ok=True)
    with open("files/SN-1.csv", "w") as table:
        table.write("500\\n")

    def dfu(address="127.0.0.1", in_dfu=False):
        return QEXDFU({"sn": "SN-1", "address": address, "dev_type": 9, "in_dfu": in_dfu})

    def tcp():
        conn = _TCPConn(tcp_host, int(tcp_port))
        conn.initConnection()
        conn.setConnTimeout(0.2)
        return conn.sendCmd("IDN?\\r\\n", _RspType.RSP_STRING).RetCode.name

    def serial():
        device, port = os.openpty()
        conn = _ComPortConn(devPort=os.ttyname(port))
        conn.initConnection()
        conn.setConnTimeout(0.2)
        return conn.sendCmd("IDN?\\n").RetCode.name

    def tftp():
        loading = dfu(loader, in_dfu=True)
        loading.checkDFUHeader("fw.bin")
        return loading.transmit(check_firewall=False, timeout=0.3).RetCode.name

    def log_record():
        return ORVCoreService().DeInitDev("GONE").RetCode.name

    USES = {
        "table database": lambda: str(DBQueryer("calibration").queryDB({})),
        "digest": lambda: dfu().checkDFUHeader("fw.bin").RetCode.name,
        "image download": lambda: dfu().checkDFUHeader(image_url).RetCode.name,
        "TCP link": tcp,
        "serial link": serial,
        "TFTP": tftp,
        "USB": lambda: _USBConn("A1B2-4410").initConnection(),
        "log file": log_record,
        "tables": lambda: UDDeltaFreqTableManager("SN-1").parse().RetCode.name,
        "firewall probe": lambda: getCurrentFirewall()["firewall"],
        "LAN scan": lambda: _LANScanner().scan(ScanMode.SCAN_FAST).RetCode.name,
    }
    use = USES[facility]

    def note(name, text):  # not on stdout, which the facilities' console lines share
        with open(name, "w") as out:
            out.write(str(text))

    got = []
    first = threading.Thread(target=lambda: got.append(use()))
    first.start()
    time.sleep(random.Random(int(seed)).uniform(0, 0.004))
    pid = os.fork()
    if pid == 0:
        signal.alarm(20)
        note("child", use())
        os._exit(0)
    first.join()
    note("parent", got[0])
    note("child ended", os.waitstatus_to_exitcode(os.waitpid(pid, 0)[1]))
''')

FACILITIES = ["table database", "digest", "image download", "TCP link", "serial link", "TFTP",
              "USB", "log file", "tables", "firewall probe"]


def outcomes(tmp_path, facility, *peers, run=run_script):
    """What the script noted in each run, with its exit code and standard error."""
    def one(seed):
        folder = tmp_path / str(seed)
        folder.mkdir()
        code, _, err = run(FORK_AT_FIRST_USE, folder, facility, seed, *peers)
        noted = {name: (folder / name).read_text() for name in ("parent", "child", "child ended")
                 if (folder / name).exists()}
        return code, noted, err

    with concurrent.futures.ThreadPoolExecutor(6) as pool:
        return list(pool.map(one, range(RUNS)))


def assert_children_did_as_parents(finished):
    for code, noted, err in finished:
        assert code == 0 and noted.get("child ended") == "0", (code, noted, err[-800:])
        assert noted["child"] == noted["parent"], noted


@pytest.fixture(scope="module")
def peers():
    with TableDbFake() as db, SilentPeer() as instrument, SilentUdpPeer(LOADER, 69):
        web = WebServer()
        try:
            image_url = web.serve("/fw.tbin", b"not a signed image")
            yield (db.base_url, image_url, instrument.host, instrument.port, LOADER)
        finally:
            web.close()


@pytest.mark.timeout(300)
@pytest.mark.parametrize("facility", FACILITIES)
def test_a_child_forked_during_a_first_use_uses_the_facility(tmp_path, monkeypatch, peers,
                                                             facility):
    monkeypatch.setenv("ORV_FAKE_FT4222", str(FAKE_FT4222))
    assert_children_did_as_parents(outcomes(tmp_path, facility, *peers))


# The scan broadcasts: it runs inside a private LAN, where no instrument answers.
def test_a_child_forked_during_the_first_scan_scans(private_lan, tmp_path, monkeypatch):
    lan = private_lan()
    monkeypatch.setenv("ORV_FAKE_FT4222", str(FAKE_FT4222))

    def in_lan(code, folder, *args):
        done = lan.run_scanning([sys.executable, "-c", code, *map(str, args)], cwd=folder,
                                capture_output=True, text=True, timeout=60)
        return done.returncode, done.stdout, done.stderr

    unused = ("http://127.0.0.1:9/db", "http://127.0.0.1:9/fw.tbin", "127.0.0.1", 9, LOADER)
    assert_children_did_as_parents(outcomes(tmp_path, "LAN scan", *unused, run=in_lan))
