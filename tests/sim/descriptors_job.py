"""Runs every facility of the library that opens descriptors, inside a test's private network
namespace, and writes as JSON to the file named by its argument what programs started
meanwhile hold of the job's descriptors:

    {"during": {facility: [descriptors a started program held that it should not]},
     "tool": [the firewall probe's tool's descriptors],
     "inheritable": [descriptors open at the end, after all ran, that are not close-on-exec]}

Each waiting facility waits on a silent peer (a pty that never answers, a LAN with no
instrument) while the programs start, so its descriptors are open then; each program is
started as `os.posix_spawn` and `Popen(close_fds=False)` start them, which keep every
descriptor that is not close-on-exec. The job keeps one inheritable descriptor of its own, as
a host may: those programs may hold it, a program the library starts may not.
"""

import json
import os
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

SIM = Path(__file__).resolve().parent
sys.path.insert(0, str(SIM))
sys.path.insert(0, str(SIM / "fake_ft4222"))

from netns_guard import require_private_netns  # noqa: E402

require_private_netns()

import kit_tables  # noqa: E402
import orvcore._orvcore as native  # noqa: E402
from ft4222._bench import ack, bench  # noqa: E402
from silent_peer import SilentPeer, SilentUdpPeer  # noqa: E402

from orvcore.ORVCoreService import ORVCoreService  # noqa: E402
from orvcore.QEXCommService import _ComPortConn, _LANScanner, _TCPConn, _USBConn  # noqa: E402
from orvcore.QEXDFU import QEXDFU, getCurrentFirewall  # noqa: E402
from orvcore.QEXUtils import ScanMode, _RspType  # noqa: E402
from orvcore.db.QEXDBQueryer import DBQueryer  # noqa: E402
from orvcore.qexdev.QEXTableManager import TesselTableManager  # noqa: E402

O_CLOEXEC = 0o2000000
LOADER = "127.0.0.31"


def flags(fd):
    """The descriptor's open flags as /proc/self/fdinfo gives them; None once it is closed."""
    try:
        for line in Path(f"/proc/self/fdinfo/{fd}").read_text().splitlines():
            if line.startswith("flags:"):
                return int(line.split()[1], 8)
    except OSError:
        return None
    return None


def targets(pid):
    """{descriptor: what it is open on} of a process, past what the job may hand on."""
    found = {}
    for fd in open_fds(pid):
        try:
            if fd not in BEFORE:
                found[fd] = os.readlink(f"/proc/{pid}/fd/{fd}")
        except OSError:
            pass  # closed meanwhile
    return found


def open_fds(pid="self"):
    return sorted(int(name) for name in os.listdir(f"/proc/{pid}/fd"))


def inheritable_now():
    return {fd for fd in open_fds() if (f := flags(fd)) is not None and not f & O_CLOEXEC}


HOSTS_OWN = os.open("/dev/null", os.O_RDONLY)
os.set_inheritable(HOSTS_OWN, True)
BEFORE = inheritable_now() | {0, 1, 2}  # what the job itself may hand on


def programs_started_now():
    """What each kind of started program holds of the job's own descriptors (a program's own,
    such as the locale file it opens as it starts, are none of the job's)."""
    held = []
    for start in (lambda: os.posix_spawn("/bin/sleep", ["sleep", "30"], os.environ),
                  lambda: subprocess.Popen(["sleep", "30"], close_fds=False).pid):
        pid = start()
        try:
            ours = set(targets("self").values())
            held += [f"{fd} -> {target}" for fd, target in targets(pid).items() if target in ours]
        finally:
            os.kill(pid, 9)
            os.waitpid(pid, 0)
    return held


def forever(call):
    """Runs `call` over and over on a daemon thread: it waits inside the library at most
    moments from then on."""
    def loop():
        while True:
            try:
                call()
            except Exception:  # a refused or timed-out wait begins again
                time.sleep(0.05)

    threading.Thread(target=loop, daemon=True).start()


def waiting_facilities(peer, work):
    def tcp():
        conn = _TCPConn(peer.host, peer.port)
        conn.initConnection()
        conn.setConnTimeout(2)
        conn.sendCmd("*IDN?\r\n", _RspType.RSP_STRING)

    def serial():
        device, port = os.openpty()
        try:
            conn = _ComPortConn(devPort=os.ttyname(port))
            conn.initConnection()
            conn.sendCmd("IDN?\n")
            conn.disConnection()
        finally:
            os.close(device)
            os.close(port)

    def table_db():
        DBQueryer("calibration").queryDB({})

    def image_download():
        dfu = QEXDFU({"sn": "SN-2", "address": "127.0.0.1", "dev_type": 9, "in_dfu": False})
        dfu.checkDFUHeader(f"http://{peer.host}:{peer.port}/fw.tbin")

    def tftp():
        dfu = QEXDFU({"sn": "SN-1", "address": LOADER, "dev_type": 9, "in_dfu": True})
        dfu.checkDFUHeader(str(work / "fw.bin"))
        dfu.transmit(check_firewall=False, timeout=1)

    def lan_scan():
        _LANScanner().scan(ScanMode.SCAN_NORMAL)

    class SlowBridge:
        def transfer(self, data):
            time.sleep(0.2)
            return ack()

    def usb():
        bench.device = SlowBridge()
        conn = _USBConn("A1B2-4410")
        conn.initConnection()
        conn.sendCmd("IDN?")

    return {"TCP link": tcp, "serial link": serial, "table database": table_db,
            "image download": image_download, "TFTP": tftp, "LAN scan": lan_scan, "USB": usb}


def passing_facilities(svc, work):
    """Facilities that do their work at once: each has run by the time its programs start."""
    def log_file():
        for n in range(200):
            svc.DeInitDev(f"GONE-{n}")  # an ERROR record each, into the log file

    def tables():
        kit = TesselTableManager(kit_tables.DEV_TYPE, 4, support_dev=[kit_tables.DEV_TYPE])
        kit.parse()
        kit.setTesselInfo(**kit_tables.KIT4.set_args())
        kit.saveTesselFile("Kit4", context=kit_tables.KIT4.record())

    return {"log file": log_file, "tables": tables}


def firewall_tool(work):
    """The firewall probe with a tool of its own that notes the descriptors it was given."""
    tools = work / "tools"
    tools.mkdir()
    noted = work / "tool_fds"
    tool = tools / "firewall-cmd"
    tool.write_text(f"#!{sys.executable}\n"
                    "import os\n"
                    "held = []\n"
                    "for fd in range(1024):\n"
                    "    try:\n"
                    "        os.fstat(fd)\n"
                    "        held.append(fd)\n"
                    "    except OSError:\n"
                    "        pass\n"
                    f"open({str(noted)!r}, 'w').write(' '.join(map(str, held)))\n"
                    "print('running')\n")
    tool.chmod(0o755)
    release = work / "os-release"
    release.write_text('NAME="CentOS Linux"\nID="centos"\nPRETTY_NAME="CentOS Linux 7 (Core)"\n')
    os.environ["PATH"] = f"{tools}:{os.environ['PATH']}"
    native.testing.use_platform_name("Linux")
    native.testing.use_os_release_files([str(release)])
    getCurrentFirewall()
    return [int(fd) for fd in noted.read_text().split()]


def main(result):
    work = Path(tempfile.mkdtemp(dir=Path(result).parent))  # the test's own folder, not /tmp
    os.chdir(work)
    (work / "fw.bin").write_bytes(b"firmware")
    native.testing.set_db_request_timeout(2)
    svc = ORVCoreService()
    out = {"during": {}}
    with SilentPeer() as peer, SilentUdpPeer(LOADER, 69):
        os.environ["MONGO_DB_API_URL"] = f"http://{peer.host}:{peer.port}/api/db"
        for name, call in waiting_facilities(peer, work).items():
            forever(call)
            time.sleep(0.5)  # inside its wait by now, the descriptors it waits on open
            out["during"][name] = programs_started_now()
        for name, call in passing_facilities(svc, work).items():
            call()
            out["during"][name] = programs_started_now()
        out["tool"] = firewall_tool(work)
        left = targets("self")
        out["inheritable"] = [f"{fd} -> {left.get(fd)}" for fd in sorted(inheritable_now() - BEFORE)]
    Path(result).write_text(json.dumps(out))
    os._exit(0)  # the facilities' threads are still inside their waits


main(sys.argv[1])
