"""A lab script's daemon "monitor" thread inside the library while the main thread returns: the
process exits 0, not aborted by the thread's ending at the interpreter's exit, and the log file
holds the records written before it.

Each case runs twenty scripts side by side, each its own interpreter; the instrument they
poll is simulated in the test's process."""

import re
import subprocess
import sys
import textwrap

import pytest

from quarncora_fixtures import SN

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
