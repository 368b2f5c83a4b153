"""Signal handlers that run while a communication service scans serial ports or USB modules: a
handler that rescans through the same service, and a SIGTERM handler that stops and joins a
thread scanning through it. The handler runs on the thread whose scan holds the service; each
must end, and every scan list what is there."""

import json

import pytest

from forking_hosts import run_script

SCAN_WITH_A_HANDLER = r'''
import json, os, signal, sys, threading
import orvcore._orvcore as native
from orvcore.QEXCommService import QEXCommService
from orvcore.QEXPublic import DevInterface
from serial_detector import SerialDetector
from usb_fixtures import FAKE_PACKAGE_DIR
sys.path.insert(0, str(FAKE_PACKAGE_DIR))
from ft4222 import _bench

iface_name, shape, after = sys.argv[1], sys.argv[2], float(sys.argv[3])
iface = getattr(DevInterface, iface_name)
detector = SerialDetector().__enter__()
detector.answer_delay = 0.02
native.testing.use_serial_ports(
    [(detector.port, "USB Serial", "USB VID:PID=1A86:7523 LOCATION=1-1.2:1.0")],
    timeout_scale=0.3)
_bench.bench.devices = [{"flags": 2, "type": 10, "id": 0x0403601C, "location": 17,
                         "serial": b"S77", "description": b"RVM-4410", "handle": None}]
service = QEXCommService()
out = {"main": [], "inner": [], "worker": []}

def scan():
    r = service.scanDevices(interface=iface)
    return [r.RetCode.name, list(r.RetData or [])]

if shape == "rescan":
    signal.signal(signal.SIGHUP, lambda *_: out["inner"].append(scan()))
    threading.Timer(after, os.kill, (os.getpid(), signal.SIGHUP)).start()
    for _ in range(3):
        out["main"].append(scan())
else:
    stop = threading.Event()

    def keep_scanning():
        while not stop.is_set():
            out["worker"].append(scan())

    worker = threading.Thread(target=keep_scanning)

    def on_term(*_):
        stop.set()
        worker.join()
        raise SystemExit

    signal.signal(signal.SIGTERM, on_term)
    worker.start()
    threading.Timer(after, os.kill, (os.getpid(), signal.SIGTERM)).start()
    try:
        while True:
            out["main"].append(scan())
    except SystemExit:
        pass
print(json.dumps(out))
'''

@pytest.mark.parametrize("after", [0.05, 0.2, 0.45])
@pytest.mark.parametrize("shape", ["rescan", "term joins"])
@pytest.mark.parametrize("interface", ["COMPORT", "USB"])
def test_a_handler_scans_or_joins_a_scanning_thread_during_a_scan(interface, shape, after,
                                                                  tmp_path):
    code, out, err = run_script(SCAN_WITH_A_HANDLER, tmp_path, interface, shape, after,
                                timeout=30)

    assert code == 0, err[-3000:]
    scans = json.loads(out.splitlines()[-1])
    everything = scans["main"] + scans["inner"] + scans["worker"]
    assert everything
    # one instrument on each interface: every scan lists it, the handler's own included
    assert [s for s in everything if s[0] != "OK" or len(s[1]) != 1] == []
