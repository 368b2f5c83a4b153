"""A lab script's daemon "monitor" threads inside the library while the main thread returns:
the process exits 0, neither aborted by a thread's ending at the interpreter's exit nor
crashed by a thread still inside a wait when the process ends, and the log file holds the
records written before it.

Each script is its own interpreter, several run side by side; the instruments and servers
they talk to are simulated in the test's process."""

import concurrent.futures
import os
import re
import signal
import subprocess
import sys
import textwrap
import time

import pytest

from fpga_instrument import FpgaInstrument
from quarncora_fixtures import SN
from silent_peer import SilentPeer, SilentTlsPeer, SilentUdpPeer

RUNS = 20

SCRIPT = textwrap.dedent('''
    import logging, sys, threading, time
    import orvcore._orvcore as native
    from orvcore.ORVCoreService import ORVCoreService
    from orvcore.QEXLogging import LogFileHandler
    from orvcore.QEXPublic import RetCode
    from orvcore.qexdev.device import QEXDevType

    host, call, records = sys.argv[1:4]
    native.testing.use_clock(native.testing.ManualClock())  # the link's pauses return at once
    svc = ORVCoreService()
    if records == "through Python's logging":
        # A filter on the file handler sends every record of the library through Python's
        # logging: the thread takes the GIL for each.
        for handler in logging.getLogger().handlers:
            if isinstance(handler, LogFileHandler):
                handler.addFilter(lambda record: True)
    assert svc.initDev("%(sn)s", host, QEXDevType.DEV_QUARNCORA).RetCode is RetCode.OK
    calls = {"operation": lambda: svc.getLoFreq("%(sn)s"),
             "no I/O": lambda: svc.DeInitDev("GONE")}
    done = []

    def monitor():
        while True:
            calls[call]()
            done.append(None)

    threading.Thread(target=monitor, daemon=True).start()
    deadline = time.monotonic() + 30
    while len(done) < 50 and time.monotonic() < deadline:
        time.sleep(0.001)
    print(len(done), flush=True)
    svc.DeInitDev("LAST")  # the main thread's own last record
''' % {"sn": SN})

# The line each of the monitor's calls writes to the library's log file.
CALL_LINES = {
    "operation": r"QEXDevice \[DEBUG\] Get lo frequency: 21000000 kHz",
    "no I/O": r"ORVCoreService \[ERROR\] \[DeInit\] Can not find sn: GONE",
}


def outcome(script):
    """(exit code, stdout, stderr) of a script; one that has not ended within two minutes is
    killed."""
    try:
        out, err = script.communicate(timeout=120)
    except subprocess.TimeoutExpired:
        script.kill()
        out, err = script.communicate()
    return script.returncode, out, err


@pytest.mark.parametrize("records", ["default", "through Python's logging"])
@pytest.mark.parametrize("call", list(CALL_LINES))
def test_a_daemon_thread_inside_the_library_lets_the_interpreter_exit(sim, tmp_path, call,
                                                                      records):
    scripts = []
    for run in range(RUNS):
        folder = tmp_path / str(run)
        folder.mkdir()
        scripts.append((folder, subprocess.Popen(
            [sys.executable, "-c", SCRIPT, sim.host, call, records], cwd=folder,
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)))
    finished = [(folder, *outcome(script)) for folder, script in scripts]
    for folder, returncode, out, err in finished:
        assert returncode == 0, err[-2000:]
        assert int(out) >= 50, err[-2000:]
        log = (folder / "orv_core_log" / "orv_core.log").read_text(encoding="utf-8")
        # Every call the monitor finished before the main thread's last record is in the file.
        assert len(re.findall(CALL_LINES[call], log)) >= int(out)
        assert "[ERROR] [DeInit] Can not find sn: LAST" in log


# A script whose daemon "monitor" threads are inside the library's waits of every kind when
# its main thread returns at a random moment: a TCP exchange with an instrument that stopped
# answering, table-database queries to servers that hang (over http, and over https in the
# TLS handshake), an image download from an https server that goes quiet after the
# handshake, a serial exchange with a device that never replies and a TFTP transfer to a boot
# loader that never acknowledges. The exit runs while they are in a wait, between two slices
# of one, inside TLS, or logging. Every other script initialises OpenSSL through Python's ssl
# module before the library does.
WAITS_SCRIPT = textwrap.dedent('''
    import logging, os, random, sys, threading, time
    import orvcore._orvcore as native
    from orvcore.ORVCoreService import ORVCoreService
    from orvcore.QEXCommService import _ComPortConn, _TCPConn
    from orvcore.QEXDFU import QEXDFU
    from orvcore.QEXLogging import LogFileHandler
    from orvcore.QEXUtils import _RspType
    from orvcore.db.QEXDBQueryer import DBQueryer

    host, port, loader, db_urls, image_url, ca_file, records, seed = sys.argv[1:9]
    if int(seed) % 2:
        import ssl  # Python's own OpenSSL set-up comes first, with OpenSSL's exit hook
    svc = ORVCoreService()
    native.testing.set_dfu_ca_file(ca_file)
    if records == "through Python's logging":
        for handler in logging.getLogger().handlers:
            if isinstance(handler, LogFileHandler):
                handler.addFilter(lambda record: True)

    def tcp(timeout):
        conn = _TCPConn(host, int(port))
        conn.initConnection()
        conn.setConnTimeout(timeout)  # a short one logs a retry every few tenths
        while True:
            conn.sendCmd("*IDN?\\r\\n", _RspType.RSP_STRING)

    def queryer(api_url):
        os.environ["MONGO_DB_API_URL"] = api_url  # read when the queryer is made
        return DBQueryer("calibration")

    def table_db(queryer):
        while True:
            queryer.queryDB({})

    def image_download():
        dfu = QEXDFU({"sn": "SN-2", "address": "127.0.0.1", "dev_type": 9, "in_dfu": False})
        while True:
            dfu.checkDFUHeader(image_url)

    def serial():
        device, port_end = os.openpty()
        conn = _ComPortConn(devPort=os.ttyname(port_end))
        conn.initConnection()
        while True:
            conn.sendCmd("IDN?\\n")

    def tftp():
        dfu = QEXDFU({"sn": "SN-1", "address": loader, "dev_type": 9, "in_dfu": True})
        dfu.checkDFUHeader("fw.bin")
        while True:
            dfu.transmit(check_firewall=False, timeout=1)

    with open("fw.bin", "wb") as image:
        image.write(b"firmware")
    http_db, https_db = db_urls.split()
    monitors = [(tcp, 3)] * 6 + [(tcp, 0.2)] * 6 + [(serial,)] * 6 + [(tftp,)] * 2
    monitors += [(table_db, queryer(http_db)) for _ in range(8)]
    monitors += [(table_db, queryer(https_db)) for _ in range(4)] + [(image_download,)] * 4
    for target, *args in monitors:
        threading.Thread(target=target, args=args, daemon=True).start()
    end = time.monotonic() + random.Random(int(seed)).uniform(0.05, 0.6)
    written = 0
    while time.monotonic() < end:
        svc.DeInitDev(f"MAIN-{written}")  # one record of the main thread each
        written += 1
        time.sleep(0.005)
    with open("written", "w") as count:  # stdout carries the console's lines
        count.write(str(written))
''')

def assert_main_records_kept(folder):
    """Every record the script's main thread finished writing is in its log file."""
    log = (folder / "orv_core_log" / "orv_core.log").read_text(encoding="utf-8")
    written = int((folder / "written").read_text())
    missing = [n for n in range(written) if f"Can not find sn: MAIN-{n}\n" not in log]
    assert not missing, f"run {folder.name}: records {missing} are not in the log file"


WAITS_RUNS = 120
SIDE_BY_SIDE = 6


@pytest.mark.timeout(300)
@pytest.mark.parametrize("records", ["default", "through Python's logging"])
def test_a_script_ends_while_its_threads_are_inside_library_waits(tmp_path, certificate,
                                                                  records):
    loader_address = "127.0.0.31"
    with SilentPeer() as peer, SilentTlsPeer(certificate) as web, \
            SilentUdpPeer(loader_address, 69):
        db_urls = f"http://{peer.host}:{peer.port}/api/db https://{peer.host}:{peer.port}/api/db"
        image_url = f"https://{web.host}:{web.port}/fw.bin"

        def run(seed):
            folder = tmp_path / str(seed)
            folder.mkdir()
            script = subprocess.Popen(
                [sys.executable, "-c", WAITS_SCRIPT, peer.host, str(peer.port), loader_address,
                 db_urls, image_url, certificate[0], records, str(seed)],
                cwd=folder, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
            return (folder, *outcome(script))

        with concurrent.futures.ThreadPoolExecutor(SIDE_BY_SIDE) as pool:
            finished = list(pool.map(run, range(WAITS_RUNS)))
    crashed = [(folder.name, code, err[-600:]) for folder, code, _, err in finished if code]
    assert not crashed, f"{len(crashed)} of {WAITS_RUNS} runs failed, the first: {crashed[0]}"
    for folder, *_ in finished:
        assert_main_records_kept(folder)


# The end such scripts share: three daemon "monitor" threads run `work` while the main thread
# writes a record every 5 ms for `lifetime` seconds, or, when `ctrl_c`, until Ctrl-C comes
# after them; how many it wrote goes to the file "written".
MAIN_THREAD = '''
    def monitor():
        while True:
            work()

    for _ in range(3):
        threading.Thread(target=monitor, daemon=True).start()
    written = 0
    try:  # a Ctrl-C as early as the timer's start still leaves the count
        if ctrl_c:
            threading.Timer(lifetime, os.kill, (os.getpid(), signal.SIGINT)).start()
            lifetime = 60
        end = time.monotonic() + lifetime
        while time.monotonic() < end:
            svc.DeInitDev(f"MAIN-{written}")  # one record of the main thread each
            written += 1
            time.sleep(0.005)
    finally:
        with open("written", "w") as count:
            count.write(str(written))
'''


# A script whose daemon threads are inside a call the library makes back into Python, which
# lets the GIL go (as a host waiting on its socket does), when the script ends: the callback
# of a web-mode facade, the application's own link object under a driver, or the console the
# FPGA tool prints its progress to, there ended by Ctrl-C. Pickling results is such a call
# too: the reduction runs copyreg's Python code, and a subclass's own __getstate__.
CALLBACK_SCRIPT = textwrap.dedent('''
    import os, pickle, random, signal, sys, threading, time
    from orvcore.ORVCoreService import ORVCoreService
    from orvcore.QEXFpga import FpgaTool
    from orvcore.QEXPublic import RetCode
    from orvcore.QEXUtils import RetType
    from orvcore.qexdev.DevQuarnCora import QuarnCora
    from orvcore.qexdev.device import QEXDevType

    kind, fpga_host, seed = sys.argv[1:4]
    rng = random.Random(int(seed))
    replies = {"QUERY_FW_VERSION": "1.0.1", "ExtCtrl_EN?": "0"}

    def answer(cmd):
        time.sleep(0.003 + 0.002 * random.random())
        return RetType(data=replies.get(str(cmd).strip(), "21000000"))

    class SlowLink:
        def sendCmd(self, cmd, rspType=None, user_delay=0.01):
            return answer(cmd)

    class SlowConsole:
        def write(self, text):
            time.sleep(0.001)
            return len(text)

        def flush(self):
            pass

    class Noted(RetType):
        def __getstate__(self):
            return super().__getstate__()

    if kind == "web":
        svc = ORVCoreService(web_callback=lambda sn, cmd, rsp: answer(cmd),
                             web_client_id="client-1")
        assert svc.initDev("%(sn)s", "unused", QEXDevType.DEV_QUARNCORA).RetCode is RetCode.OK
        work = lambda: svc.getLoFreq("%(sn)s")
    elif kind == "link":
        svc = ORVCoreService()
        work = QuarnCora("%(sn)s", "unused", int(QEXDevType.DEV_QUARNCORA), SlowLink()).getLoFreq
    elif kind == "pickle":
        svc = ORVCoreService()
        work = lambda: [pickle.loads(pickle.dumps(r)) for r in (RetType(data=[1]), Noted())]
    else:
        svc = ORVCoreService()
        with open("img.bin", "wb") as image:
            image.write(bytes(range(256)) * 4)
        sys.stdout = SlowConsole()
        work = lambda: FpgaTool(address=fpga_host)._fpgaProgramFile("img.bin", 32)

    lifetime = rng.uniform(0.05, 0.6)
    ctrl_c = kind == "console"
''' % {"sn": SN} + MAIN_THREAD)

CALLBACK_RUNS = int(os.environ.get("ORV_EXIT_CALLBACK_RUNS", "300"))
ENDINGS = {"web": 0, "link": 0, "console": -signal.SIGINT, "pickle": 0}
# About one pickling script in seven crashed before it was fixed: fewer runs tell.
RUNS_OF_KIND = {"pickle": min(CALLBACK_RUNS, 100)}


@pytest.mark.timeout(300)
@pytest.mark.parametrize("kind", list(ENDINGS))
def test_a_script_ends_while_its_threads_are_inside_calls_back_into_python(tmp_path, kind):
    with FpgaInstrument() as fpga:
        def run(seed):
            folder = tmp_path / str(seed)
            folder.mkdir()
            script = subprocess.Popen(
                [sys.executable, "-c", CALLBACK_SCRIPT, kind, fpga.host, str(seed)],
                cwd=folder, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
            code, _, err = outcome(script)
            return folder, code, err

        with concurrent.futures.ThreadPoolExecutor(SIDE_BY_SIDE) as pool:
            finished = list(pool.map(run, range(RUNS_OF_KIND.get(kind, CALLBACK_RUNS))))
    ended = [(folder.name, code, err[-600:]) for folder, code, err in finished
             if code != ENDINGS[kind]]
    assert not ended, f"{len(ended)} of {len(finished)} runs ended otherwise, the first: {ended[0]}"
    for folder, *_ in finished:
        assert_main_records_kept(folder)


# A script whose daemon threads hand the facade objects of their own whose protocol methods
# let the GIL go (as one doing I/O does), make and drop web-mode facades, or scan with a
# scanner whose queue is such an object, when the script ends by a return, sys.exit(), an
# uncaught exception or Ctrl-C. The library runs that Python code where it reads a serial
# number, writes its debug line, converts an argument, sets up and tears down a facade, or
# refills the queue after a scan; where a forwarded table operation calls the manager its
# driver holds; and where it raises json's error (Python code of its own, which gives the GIL
# up at the switch interval) for a result reloaded from a text that is no JSON.
HOSTILE_SCRIPT = textwrap.dedent('''
    import json, logging, os, random, signal, sys, threading, time
    import orvcore._orvcore as native
    from orvcore.ORVCoreService import ORVCoreService
    from orvcore.QEXCommService import _ComPortScanner
    from orvcore.QEXUtils import RetType
    from orvcore.qexdev.DevQuarn import _proxy_method
    from orvcore.qexdev.QEXTableManager import CalibrationTableManager
    from orvcore.qexdev.device import QEXDevType

    kind, seed = sys.argv[1:3]
    rng = random.Random(int(seed))
    SN = "%(sn)s"

    def answer(sn, cmd, rsp):
        time.sleep(0.0005)
        return RetType(data="21000000")

    def facade():
        svc = ORVCoreService(web_callback=answer, web_client_id="client-1")
        svc.initDev(SN, "unused", QEXDevType.DEV_QUARNCORA)
        return svc

    def releasing(method):
        def released(self, *args):
            time.sleep(0)
            return method(self, *args)
        return released

    class Unknown:
        __getattribute__ = releasing(object.__getattribute__)
        __str__ = releasing(lambda self: "unknown")

    class Text(str):
        __str__ = releasing(str.__str__)
        __repr__ = releasing(str.__repr__)
        __hash__ = releasing(str.__hash__)
        __eq__ = releasing(str.__eq__)

    class Items(list):
        __len__ = releasing(list.__len__)
        __iter__ = releasing(list.__iter__)

    class Queue(list):
        clear = releasing(list.clear)
        extend = releasing(list.extend)

    class Number:
        __index__ = releasing(lambda self: 5)
        __float__ = releasing(lambda self: 5.0)
        __repr__ = releasing(lambda self: "Number()")
        __del__ = releasing(lambda self: None)

    class Manager:
        getFrequencyList = releasing(lambda self: [])

    svc = facade()
    # Every second script writes the facade's debug line of each call: str() of its arguments.
    logging.getLogger("ORVCoreServiceJson").setLevel(("DEBUG", "INFO")[int(seed) %% 2])

    def serial_numbers():
        svc.getLoFreq(Unknown())
        svc.getLoFreq(sn=Text(SN))
        svc.isDevAlreadyInit(Unknown())

    def arguments():
        svc.setLoFreq(SN, Number())
        svc.setBficConfig(SN, Items([Number(), Items([1])]))

    def facades():
        made = facade()
        made.getLoFreq(SN)
        del made  # its __del__ tells the host "disconnect"

    native.testing.use_serial_ports([], 0.01)  # a scan lists no port and opens none

    def scanner_queue():
        scanner = _ComPortScanner()
        scanner._recv_queue = Queue()
        scanner.scan()

    forwarded = _proxy_method(CalibrationTableManager, "getFrequencyList", "manager")
    holder = type("Driver", (), {"manager": Manager()})()

    def forwarders():
        forwarded(holder)

    def json_errors():
        try:
            RetType().reload("not json")
        except json.JSONDecodeError:
            pass

    work = {"serial numbers": serial_numbers, "arguments": arguments, "web facades": facades,
            "scanner queue": scanner_queue, "forwarders": forwarders,
            "json errors": json_errors}[kind]
    if kind == "json errors":
        sys.setswitchinterval(1e-6)  # the GIL changes hands inside json's code too
    ending = ("return", "exit", "raise", "Ctrl-C")[int(seed) // 2 %% 4]
    lifetime = rng.uniform(0.05, 0.4)
    ctrl_c = ending == "Ctrl-C"
''' % {"sn": SN} + MAIN_THREAD + '''
    if ending == "exit":
        sys.exit(0)
    if ending == "raise":
        raise RuntimeError("the script's own failure")
''')

HOSTILE_ENDINGS = [0, 0, 1, -signal.SIGINT]
# Before they were fixed, about 9 in 10 scripts died with threads reading serial numbers or
# converting arguments, 1 in 40 with threads making and dropping web-mode facades, about 1 in 2
# with threads refilling a scanner's queue, 2 in 5 with threads in forwarded operations, every
# one with threads reloading results from bad JSON.
HOSTILE_RUNS = {"serial numbers": 24, "arguments": 24, "web facades": 160, "scanner queue": 48,
                "forwarders": 48, "json errors": 24}


@pytest.mark.timeout(300)
@pytest.mark.parametrize("kind", list(HOSTILE_RUNS))
def test_a_script_ends_while_its_threads_hand_the_library_objects_that_let_the_gil_go(tmp_path,
                                                                                      kind):
    def run(seed):
        folder = tmp_path / str(seed)
        folder.mkdir()
        script = subprocess.Popen([sys.executable, "-c", HOSTILE_SCRIPT, kind, str(seed)],
                                  cwd=folder, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                  text=True)
        code, _, err = outcome(script)
        return folder, seed, code, err

    with concurrent.futures.ThreadPoolExecutor(SIDE_BY_SIDE) as pool:
        finished = list(pool.map(run, range(HOSTILE_RUNS[kind])))
    ended = [(folder.name, code, err[-600:]) for folder, seed, code, err in finished
             if code != HOSTILE_ENDINGS[seed // 2 % 4]]
    assert not ended, f"{len(ended)} of {len(finished)} runs ended otherwise, the first: {ended[0]}"
    for folder, *_ in finished:
        assert_main_records_kept(folder)


def test_a_ctrl_c_during_the_import_ends_the_interpreter_as_pythons_own():
    """Ctrl-C at moments spread over `import orvcore`: the interpreter ends with
    KeyboardInterrupt (or Python's own error, where the press landed in Python code that
    wraps it), never with an abort or with an ImportError made of it."""
    command = [sys.executable, "-c", "import orvcore.qexdev"]
    started = time.monotonic()
    subprocess.run(command, check=True)
    took = time.monotonic() - started
    for i in range(RUNS * 2):
        child = subprocess.Popen(command, stderr=subprocess.PIPE, text=True, errors="replace")
        time.sleep(took * i / (RUNS * 2))
        child.send_signal(signal.SIGINT)
        err = child.communicate(timeout=60)[1]
        assert child.returncode in (0, 1, -signal.SIGINT), err
        assert "terminate called" not in err and "ImportError" not in err, err
