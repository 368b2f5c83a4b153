"""A service constructed while other threads are inside operations: every construction sets
the library's logging up again (a new file handler on the same file in place of the old one),
and every operation's log lines still reach the file exactly once.

The operations run in a fresh interpreter: pytest's own handlers on the root logger would send
every record through Python's logging. The simulated instruments are served from the test's
process, so they take no turns at the measured interpreter's GIL."""

import contextlib
import json
import re
import subprocess
import sys
import textwrap
from collections import Counter

import pytest

from tcp_instrument import BASE_DIALOGUE, Dialogue, Reply, TcpInstrument

PROBE_DIALOGUE = (Dialogue(BASE_DIALOGUE, {"QUERY_FW_VERSION": Reply.text("1.4.0")})
                  .pair("SET_LABEL", "QUERY_LABEL"))

# Drives one probe per thread with setLabel while the main thread constructs a service every
# 10 ms; prints each thread's labels that were set.
DRIVER = '''
import json, logging, os, sys, threading, time
import orvcore._orvcore as native
from orvcore.ORVCoreService import ORVCoreService
from orvcore.QEXPublic import RetCode
from orvcore.qexdev.device import QEXDevType

hosts, constructions, route = json.loads(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
probe = QEXDevType.DEV_QUARN_ALTO_28A
native.testing.use_device_class(int(probe), "orvcore.qexdev.DevProbe", "Probe")
root = os.getcwd()
svc = ORVCoreService(working_root=root)
if route == "python":  # a record factory of the host's own: every record goes through logging
    _factory = logging.getLogRecordFactory()
    logging.setLogRecordFactory(lambda *a, **k: _factory(*a, **k))
for i, host in enumerate(hosts):
    assert svc.initDev("P%d" % i, host, probe).RetCode is RetCode.OK
done = threading.Event()
labels = [[] for _ in hosts]
refused = []

def drive(t):
    while not done.is_set() and len(labels[t]) < 500000:
        label = "t%dn%d" % (t, len(labels[t]))
        ret = svc.setLabel("P%d" % t, label)
        if ret.RetCode is not RetCode.OK:
            refused.append(ret.RetMsg)
            return
        labels[t].append(label)

threads = [threading.Thread(target=drive, args=(t,)) for t in range(len(hosts))]
for w in threads: w.start()
for _ in range(constructions):
    ORVCoreService(working_root=root)
    time.sleep(0.01)
done.set()
for w in threads: w.join()
print(json.dumps({"labels": labels, "refused": refused}))
'''


def line_counts(log_folder):
    """How often each label's two lines appear: the facade's call line and the command sent."""
    text = "".join(path.read_text("utf-8") for path in log_folder.glob("orv_core.log*"))
    calls = Counter(re.findall(r"\] Calling func: 'setLabel\(\)' with \('P\d+', '(\w+)'\) and "
                               r"\{\}\n", text))
    sends = Counter(re.findall(r'\] \[CMD\]\[SEND\] "SET_LABEL (\w+)"\n', text))
    return calls, sends


@pytest.mark.parametrize("threads, route", [(1, "native"), (4, "native"), (4, "python")])
def test_every_operations_lines_reach_the_file_once_while_services_are_built(
        tmp_path, threads, route):
    with contextlib.ExitStack() as running:
        hosts = [running.enter_context(TcpInstrument(PROBE_DIALOGUE)).host
                 for _ in range(threads)]
        done = subprocess.run(
            [sys.executable, "-c", textwrap.dedent(DRIVER), json.dumps(hosts), "200", route],
            cwd=tmp_path, capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    report = json.loads(done.stdout)
    assert report["refused"] == []
    labels = [label for per_thread in report["labels"] for label in per_thread]
    assert all(per_thread for per_thread in report["labels"])
    calls, sends = line_counts(tmp_path / "orv_core_log")
    wrong = {label: (calls[label], sends[label]) for label in labels
             if (calls[label], sends[label]) != (1, 1)}
    assert not wrong, "%d of %d operations' lines not once in the file, e.g. %s" % (
        len(wrong), len(labels), sorted(wrong.items())[:5])
    assert set(calls) == set(sends) == set(labels)


def test_a_construction_puts_new_handlers_in_the_old_ones_places(tmp_path):
    """The host's own handlers stay where they were, before and after the library's; the old
    file handler is closed, and a record reaches the file once."""
    code = textwrap.dedent('''
        import json, logging, os
        from orvcore.ORVCoreService import ORVCoreService
        root = logging.getLogger()
        root.addHandler(logging.NullHandler())
        ORVCoreService(working_root=os.getcwd())
        first = root.handlers[1]
        class Host(logging.Handler):
            seen = []
            def emit(self, record):
                self.seen.append(record.getMessage())
        root.addHandler(Host())
        ORVCoreService(working_root=os.getcwd())
        logging.getLogger("ORVCoreService").debug("after two constructions")
        logging.shutdown()
        print(json.dumps({"handlers": [type(h).__name__ for h in root.handlers],
                          "first_closed": first.stream is None,
                          "host_saw": Host.seen.count("after two constructions"),
                          "replaced": root.handlers[1] is not first}))
    ''')
    done = subprocess.run([sys.executable, "-c", code], cwd=tmp_path, capture_output=True,
                          text=True, timeout=60)
    assert done.returncode == 0, done.stderr
    assert json.loads(done.stdout) == {
        "handlers": ["NullHandler", "LogFileHandler", "StreamHandler", "Host"],
        "first_closed": True, "host_saw": 1, "replaced": True}
    text = (tmp_path / "orv_core_log" / "orv_core.log").read_text("utf-8")
    assert text.count("after two constructions") == 1
