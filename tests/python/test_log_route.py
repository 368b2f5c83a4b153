"""The library's log set-up and the native route of its records: the same bytes either way,
changes to Python's logging seen from the next operation, rotation, the root logger's level,
the named loggers, and nothing lost at exit.

Each case runs in a fresh interpreter: pytest's own handlers on the root logger would send
every record through Python's logging."""

import json
import re
import subprocess
import sys
import textwrap
from pathlib import Path

import pytest

from orvcore.QEXLogging import QEXLogging

REPO = Path(__file__).resolve().parents[2]
STAMP = r"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3}"

PRELUDE = '''
import json, logging, os, sys, time
import orvcore._orvcore as native
from orvcore.QEXLogging import LogFileHandler, QEXLogging
from orvcore.QEXUtils import _Utils

ROOT = os.getcwd()
os.makedirs("logs", exist_ok=True)
_Utils._initRoot(ROOT, ROOT + "/files", ROOT + "/logs")
QEXLogging().applyLogger()
LOG = ROOT + "/logs/orv_core.log"

# Messages of the records Python's logging wrote into the file (the file handler's stream is
# no part of logging's way, so counting there leaves the native route as it is).
python_emits = []
_write = native._LogStream.write
def counting_write(self, text):
    python_emits.append(text.rstrip("\\n").split("] ", 1)[-1])
    return _write(self, text)
native._LogStream.write = counting_write

def op(*records):
    native.testing.emit_logs_in_operation(list(records))

# A logger's name is read from the operation after its first record on.
op(*[(name, 10, "warm") for name in ("Comm", "QEXDevice", "BeamMgr.QuarnCora",
                                     "ORVCoreServiceJson")])
python_emits.clear()
open(LOG, "w").close()  # the writer appends: its next line starts the file again
'''

RECORDS = [
    ("Comm", 10, '[CMD][SEND] "MODULE_CTRL_ 4,1,0"'),
    ("QEXDevice", 10, "phase c0/ic0/r0/ch1:  59.396970"),
    ("BeamMgr.QuarnCora", 10, "100% of 'é 中' %s %(x)s"),
    ("ORVCoreServiceJson", 20, "Init successfully"),
    ("Comm", 30, "TCP cmd exception: connection closed by peer"),
    ("QEXDevice", 40, "Dev init exception"),
]


def run(tmp_path, body, env=None):
    code = PRELUDE + textwrap.dedent(body)
    done = subprocess.run([sys.executable, "-c", code], cwd=tmp_path, capture_output=True,
                          text=True, timeout=120, env=env)
    assert done.returncode == 0, done.stderr
    return done


def log_lines(tmp_path):
    return (tmp_path / "logs" / "orv_core.log").read_text(encoding="utf-8").splitlines()


def without_stamps(text):
    lines = text.splitlines()
    for line in lines:
        assert re.match(STAMP + " - ", line), line
    return [line[23:] for line in lines]


@pytest.mark.parametrize("route", ["native", "python"])
def test_file_and_console_bytes_are_the_same_either_way(tmp_path, route):
    force_python = ("_factory = logging.getLogRecordFactory()\n"
                    "logging.setLogRecordFactory(lambda *a, **k: _factory(*a, **k))\n")
    body = (force_python if route == "python" else "") + f'''
records = {RECORDS!r}
before = logging.Formatter().formatTime(logging.makeLogRecord({{"created": time.time(),
                                                                 "msecs": 0}}))
op(*records)
logging.getLogger("ORVCoreService").info("from Python, between two operations")
op(*records)
after = logging.Formatter().formatTime(logging.makeLogRecord({{"created": time.time() + 1,
                                                               "msecs": 0}}))
stamps = [line[:23] for line in open(LOG, encoding="utf-8")]
print(json.dumps({{"emits": python_emits, "in_window": all(before[:19] <= s[:19] <= after[:19]
                                                          for s in stamps)}}))
'''
    done = run(tmp_path, body, env={"TZ": "Asia/Kolkata", **_env()})
    report = json.loads(done.stdout)
    assert report["in_window"]  # local time of the process's zone, as Python writes it
    file_lines = without_stamps((tmp_path / "logs" / "orv_core.log").read_text("utf-8"))
    expected = [f" - {name} [{level}] {message}" for name, levelno, message in RECORDS
                for level in [{10: "DEBUG", 20: "INFO", 30: "WARNING", 40: "ERROR"}[levelno]]]
    assert file_lines == expected + [" - ORVCoreService [INFO] from Python, between two "
                                     "operations"] + expected
    console = [line for line in without_stamps(done.stderr)]
    assert console == [line for line in file_lines if "[DEBUG]" not in line]
    debug_messages = [m for _, level, m in RECORDS if level == 10]
    if route == "native":  # the debug records never went through Python's logging
        assert not set(debug_messages) & set(report["emits"])
    else:
        assert report["emits"].count(debug_messages[0]) == 2


def _env():
    import os
    return dict(os.environ)


# (change made between two operations, what the second operation's records must show)
CHANGES = {
    "user handler on the root": (
        "seen = []\nh = logging.Handler()\nh.emit = lambda r: seen.append(r.getMessage())\n"
        "logging.getLogger().addHandler(h)",
        lambda lines, seen: seen == ["second comm", "second device"] and len(lines) == 4),
    "user handler on a named logger": (
        "seen = []\nh = logging.Handler()\nh.emit = lambda r: seen.append(r.getMessage())\n"
        "logging.getLogger('Comm').addHandler(h)",
        lambda lines, seen: seen == ["second comm"] and len(lines) == 4),
    "filter on the file handler": (
        "seen = []\nfile_handler().addFilter(lambda r: 'device' not in r.getMessage())",
        lambda lines, seen: [l for l in lines if "second" in l] == ["Comm [DEBUG] second comm"]),
    "new formatter": (
        "seen = []\nfile_handler().setFormatter(logging.Formatter('%(levelname)s|%(message)s'))",
        lambda lines, seen: lines[-2:] == ["DEBUG|second comm", "DEBUG|second device"]),
    "level of a named logger": (
        "seen = []\nlogging.getLogger('Comm').setLevel(logging.INFO)",
        lambda lines, seen: lines[-1] == "QEXDevice [DEBUG] second device" and len(lines) == 3),
    "logger disabled": (
        "seen = []\nlogging.getLogger('QEXDevice').disabled = True",
        lambda lines, seen: lines[-1] == "Comm [DEBUG] second comm" and len(lines) == 3),
    "propagation off": (
        "seen = []\nlogging.getLogger('QEXDevice').propagate = False",
        lambda lines, seen: lines[-1] == "Comm [DEBUG] second comm" and len(lines) == 3),
    "logging.disable": (
        "seen = []\nlogging.disable(logging.DEBUG)",
        lambda lines, seen: len(lines) == 2),
    "record factory": (
        "seen = []\n_f = logging.getLogRecordFactory()\n"
        "def upper(*a, **k):\n    r = _f(*a, **k)\n    r.msg = r.msg.upper()\n    return r\n"
        "logging.setLogRecordFactory(upper)",
        lambda lines, seen: lines[-2:] == ["Comm [DEBUG] SECOND COMM",
                                           "QEXDevice [DEBUG] SECOND DEVICE"]),
    "level name": (
        "seen = []\nlogging.addLevelName(logging.DEBUG, 'DBG')",
        lambda lines, seen: lines[-1] == "QEXDevice [DBG] second device"),
    "user handler in the console handler's place": (
        "seen = []\nh = logging.Handler()\nh.emit = lambda r: seen.append(r.getMessage())\n"
        "hs = logging.getLogger().handlers\n"
        "hs[[i for i, x in enumerate(hs) if not isinstance(x, LogFileHandler)][0]] = h",
        lambda lines, seen: seen == ["second comm", "second device"] and len(lines) == 4),
    "millisecond format of every formatter": (
        "seen = []\nlogging.Formatter.default_msec_format = '%s.%03d'",
        lambda lines, seen: re.match(r"\d\d:\d\d:\d\d\.\d{3} - QEXDevice \[DEBUG\] second device",
                                     lines[-1][11:])),
    # Python's handler cannot write it and says so on stderr; nothing else gives way
    "level name the file cannot hold": (
        "seen = []\nlogging.addLevelName(logging.DEBUG, '\\udc80')",
        lambda lines, seen: len(lines) == 2),
}


@pytest.mark.parametrize("change", list(CHANGES))
def test_a_change_to_pythons_logging_applies_from_the_next_operation(tmp_path, change):
    code, expected = CHANGES[change]
    body = f'''
def file_handler():
    return next(h for h in logging.getLogger().handlers if isinstance(h, LogFileHandler))
op(("Comm", 10, "first comm"), ("QEXDevice", 10, "first device"))
{code}
op(("Comm", 10, "second comm"), ("QEXDevice", 10, "second device"))
print(json.dumps(seen))
'''
    done = run(tmp_path, body, env=_env())
    lines = [line[26:] if re.match(STAMP, line) else line for line in log_lines(tmp_path)]
    assert lines[:2] == ["Comm [DEBUG] first comm", "QEXDevice [DEBUG] first device"]
    assert expected(lines, json.loads(done.stdout)), lines


def test_a_parent_made_between_operations_gets_its_childrens_records(tmp_path):
    body = '''
seen = []
logging.getLogger("Lab.Device").setLevel(logging.DEBUG)
op(("Lab.Device", 10, "first"))   # the name is read from the next operation on
op(("Lab.Device", 10, "second"))
h = logging.Handler()
h.emit = lambda r: seen.append(r.getMessage())
logging.getLogger("Lab").addHandler(h)  # now the parent of Lab.Device
op(("Lab.Device", 10, "third"))
print(json.dumps(seen))
'''
    done = run(tmp_path, body, env=_env())
    assert json.loads(done.stdout) == ["third"]
    assert [line[26:] for line in log_lines(tmp_path)] == [
        f"Lab.Device [DEBUG] {m}" for m in ("first", "second", "third")]


def test_an_attribute_a_property_computes_is_asked_at_every_operation(tmp_path):
    body = '''
on = [True]
logging.Logger.disabled = property(lambda self: not on[0], lambda self, value: None)
op(("Comm", 10, "first"))
on[0] = False
op(("Comm", 10, "second"))
on[0] = True
op(("Comm", 10, "third"))
'''
    run(tmp_path, body, env=_env())
    assert [line[26:] for line in log_lines(tmp_path)] == [
        "Comm [DEBUG] first", "Comm [DEBUG] third"]


def test_rotation_keeps_every_record_whole_and_in_order(tmp_path):
    body = '''
QEXLogging.max_bytes = 3000
QEXLogging.backup_count = 100
QEXLogging().applyLogger()
op(("Comm", 10, "warm"))
expected = []
for batch in range(40):
    records = [("Comm", 10, "record %d.%d %s" % (batch, i, "x" * (i * 7 % 50))) for i in range(20)]
    op(*records)
    expected += [m for _, _, m in records]
    logging.getLogger("ORVCoreService").debug("python %d", batch)
    expected.append("python %d" % batch)
print(json.dumps(expected))
'''
    done = run(tmp_path, body, env=_env())
    expected = json.loads(done.stdout)
    logs = tmp_path / "logs"
    kept = sorted(logs.glob("orv_core.log.*"), key=lambda p: -int(p.suffix[1:]))
    assert len(kept) > 10 and not (logs / "orv_core.log.101").exists()
    messages = []
    for path in kept + [logs / "orv_core.log"]:
        text = path.read_text("utf-8")
        assert len(text.encode()) < 3000 and text.endswith("\n"), path
        messages += [re.match(STAMP + r" - \S+ \[DEBUG\] (.*)$", line).group(1)
                     for line in text.splitlines()]
    assert messages[messages.index("record 0.0 "):] == expected


def test_threads_side_by_side_keep_every_record_whole_and_in_their_order(tmp_path):
    # Each thread learns its loggers' names from its own first operation (its records go
    # through Python then), and writes its operations' records itself, without the GIL.
    body = '''
import threading
def drive(t):
    for n in range(60):
        op(*[("Comm" if i % 2 else "QEXDevice", 10, "t%d op%d rec%d %s" % (t, n, i, "y" * i))
             for i in range(20)])
threads = [threading.Thread(target=drive, args=(t,)) for t in range(4)]
for w in threads: w.start()
for w in threads: w.join()
print(json.dumps(python_emits))
'''
    done = run(tmp_path, body, env=_env())
    through_python = json.loads(done.stdout)
    assert through_python and all(" op0 " in m for m in through_python)
    by_thread = {}
    for line in log_lines(tmp_path):
        match = re.match(STAMP + r" - (Comm|QEXDevice) \[DEBUG\] t(\d) op(\d+) rec(\d+) (y*)$",
                         line)
        assert match, line
        _, t, n, i, tail = match.groups()
        assert len(tail) == int(i)
        by_thread.setdefault(t, []).append((int(n), int(i)))
    assert {t: len(records) for t, records in by_thread.items()} == {
        str(t): 60 * 20 for t in range(4)}
    assert all(records == sorted(records) for records in by_thread.values())


# With no backups kept, a file deleted or moved away while threads write is made anew at
# their next records: every record made after it lands in the new file, whole, once, in order.
@pytest.mark.parametrize("away", ["os.remove(LOG)", 'os.rename(LOG, LOG + ".moved")'])
def test_with_no_backups_threads_write_on_into_a_file_made_anew(tmp_path, away):
    body = f'''
import threading
QEXLogging.max_bytes = 2000
QEXLogging.backup_count = 0
QEXLogging().applyLogger()
gate = threading.Barrier(5)
def drive(t):
    for n in range(40):
        if n == 20:
            gate.wait()  # every thread's first 20 operations are in the file
            gate.wait()  # the file is gone
        op(*[("Comm" if i % 2 else "QEXDevice", 10, "t%d op%d rec%d" % (t, n, i))
             for i in range(10)])
        logging.getLogger("ORVCoreService").debug("t%d op%d rec10", t, n)
threads = [threading.Thread(target=drive, args=(t,)) for t in range(4)]
for w in threads: w.start()
gate.wait()
{away}
gate.wait()
for w in threads: w.join()
'''
    run(tmp_path, body, env=_env())

    def records(name):
        found = {}
        for line in (tmp_path / "logs" / name).read_text("utf-8").splitlines():
            match = re.match(STAMP + r" - \S+ \[DEBUG\] t(\d) op(\d+) rec(\d+)$", line)
            assert match, line
            t, n, i = map(int, match.groups())
            found.setdefault(t, []).append((n, i))
        return found

    def made(ops):
        return {t: [(n, i) for n in ops for i in range(11)] for t in range(4)}

    assert records("orv_core.log") == made(range(20, 40))
    if "rename" in away:
        assert records("orv_core.log.moved") == made(range(20))


def test_records_of_the_last_operation_reach_the_file_at_exit(tmp_path):
    body = '''
op(*[("Comm", 10, "last %d" % i) for i in range(5000)])
logging.getLogger("Comm").debug("from Python at the end")
sys.exit(0)
'''
    run(tmp_path, body, env=_env())
    lines = log_lines(tmp_path)
    assert [line.split("] ", 1)[1] for line in lines if "last " in line] == [
        "last %d" % i for i in range(5000)]
    assert lines[-1].endswith("Comm [DEBUG] from Python at the end")


def test_set_up_opens_the_librarys_loggers_and_leaves_the_root_level(tmp_path):
    body = '''
print(json.dumps({
    "root": logging.getLogger().level,
    "library": {n: logging.getLogger(n).level for n in QEXLogging.library_loggers},
    "handlers": [type(h).__name__ for h in logging.getLogger().handlers],
    "limits": [(h.maxBytes, h.backupCount) for h in logging.getLogger().handlers
               if isinstance(h, LogFileHandler)]}))
logging.getLogger("urllib3").debug("other library's debug")
logging.getLogger("asyncio").info("other library's info")
logging.getLogger("host").warning("the host's warning")
'''
    report = json.loads(run(tmp_path, body, env=_env()).stdout)
    assert report["root"] == 30
    assert set(report["library"].values()) == {10}
    assert report["handlers"] == ["LogFileHandler", "StreamHandler"]
    assert report["limits"] == [[QEXLogging.max_bytes, QEXLogging.backup_count]]
    text = "\n".join(log_lines(tmp_path))
    assert "other library" not in text and "host [WARNING] the host's warning" in text


def test_every_logger_the_library_writes_under_is_on_its_list():
    patterns = [r'log::Logger\s*[({]\s*"([^"]+)"', r'logger_[({]\s*"([^"]+)"',
                r'setLoggerName\(\s*"([^"]+)"', r'getLogger\(\s*"([^"]+)"',
                r'Logger\s+\w+\(\s*"([^"]+)"', r'kDfuLogger\s*=\s*"([^"]+)"']
    found = {}
    for folder, suffixes in (("src", {".cpp", ".hpp"}), ("bindings", {".cpp", ".hpp"}),
                             ("python/orvcore", {".py"})):
        for path in (REPO / folder).rglob("*"):
            if path.suffix not in suffixes:
                continue
            text = path.read_text("utf-8")
            for pattern in patterns:
                for name in re.findall(pattern, text):
                    found.setdefault(name, path.relative_to(REPO))
    assert {"Comm", "QEXDevice", "DFU", "FPGA", "BeamMgr.QuarnCora"} <= set(found)
    missing = {name: str(path) for name, path in found.items()
               if name not in QEXLogging.library_loggers}
    assert not missing
