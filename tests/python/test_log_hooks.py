"""The library's log file handler against a plain RotatingFileHandler: a user's change on the
records' way (a method replaced on the handler, its formatter or their classes, a namer or a
rotator) or to the file itself (truncated by logrotate's copytruncate, appended to by another
writer), made between two operations, leaves the same files and gives the user's hooks the same
calls as when Python's logging writes every record itself.

Each side runs in a fresh interpreter (the changes to logging's classes are process-wide); the
time stamps are the only bytes compared as a pattern."""

import json
import logging
import logging.handlers
import re
import zlib

import pytest

from orvcore.QEXLogging import LogFileHandler
from test_log_route import REPO, STAMP, run

MAX_BYTES = 1500
BACKUPS = 3

SET_UP = f'''
import logging.handlers, shutil, zlib
for name in os.listdir("logs"):
    if name != "orv_core.log":
        os.remove("logs/" + name)
open(LOG, "w").close()
QEXLogging.max_bytes = {MAX_BYTES}
QEXLogging.backup_count = BACKUPS
QEXLogging().applyLogger()
root = logging.getLogger()
fh = next(h for h in root.handlers if isinstance(h, LogFileHandler))
if PLAIN:
    plain = logging.handlers.RotatingFileHandler(LOG, maxBytes={MAX_BYTES},
                                                 backupCount=BACKUPS, encoding="utf-8")
    plain.setLevel(fh.level)
    plain.setFormatter(fh.formatter)
    root.handlers[root.handlers.index(fh)] = plain
    fh.close()
    fh = plain

received = []  # what the user's hooks got: hook names, records' messages, file names

def noted(name, args):
    received.append([name] + [a.getMessage() if isinstance(a, logging.LogRecord)
                              else os.path.basename(a) for a in args
                              if isinstance(a, (logging.LogRecord, str))])

def wrap(owner, name):
    """Replaces owner.<name> with a hook that notes each call and calls what was there."""
    was = getattr(owner, name)
    def hook(*args, **kwargs):
        noted(name, args)
        return was(*args, **kwargs)
    setattr(owner, name, hook)

def operations(tag):
    op(*[("Comm", 10, "%s comm %d %s" % (tag, i, "x" * (i * 7 % 40))) for i in range(12)])
    logging.getLogger("ORVCoreService").info("%s from Python", tag)
    logging.getLogger("ORVCoreService").error("%s failed", tag,
                                              exc_info=(ValueError, ValueError(tag), None))
    op(*[("QEXDevice", 10, "%s device %d" % (tag, i)) for i in range(12)])
'''

ZLIB_ROTATOR = '''
def namer(name):
    noted("namer", [name])
    return name + ".z"
def rotator(source, dest):
    noted("rotator", [source, dest])
    with open(source, "rb") as f:
        data = f.read()
    with open(dest, "wb") as f:
        f.write(zlib.compress(data))
    os.remove(source)
fh.namer = namer
fh.rotator = rotator
'''

# The change made between the two operations' rounds, and what its hook must have been given
# after it (the core's last record, or the hook's own name where it gets no record). Class
# changes are made on logging's own classes, which the plain handler has too.
LAST = "after device 11"
CHANGES = {
    "nothing": ("", None),
    "emit on the handler": ("wrap(fh, 'emit')", LAST),
    "handle on the handler": ("wrap(fh, 'handle')", LAST),
    "format on the handler": ("wrap(fh, 'format')", LAST),
    "filter on the handler": ("wrap(fh, 'filter')", LAST),
    "flush on the handler": ("wrap(fh, 'flush')", "flush"),
    "terminator on the handler": ("fh.terminator = ' |\\n'", None),
    "formatTime on the formatter": ("fh.formatter.formatTime = lambda record, datefmt=None: "
                                    "'stamp of ' + record.name", None),
    "format on the formatter": ("wrap(fh.formatter, 'format')", LAST),
    "formatMessage on the formatter": ("wrap(fh.formatter, 'formatMessage')", LAST),
    "formatException on the formatter": ("wrap(fh.formatter, 'formatException')",
                                         "formatException"),
    "Formatter.formatTime": ("logging.Formatter.formatTime = "
                             "lambda self, record, datefmt=None: 'class stamp'", None),
    "Handler.handle": ("wrap(logging.Handler, 'handle')", LAST),
    "FileHandler.emit": ("wrap(logging.FileHandler, 'emit')", LAST),
    "RotatingFileHandler.shouldRollover": (
        "calls = []\n"
        "def every_ninth(self, record):\n"
        "    noted('shouldRollover', [record])\n"
        "    calls.append(record)\n"
        "    return len(calls) % 9 == 0\n"
        "logging.handlers.RotatingFileHandler.shouldRollover = every_ninth", LAST),
    "RotatingFileHandler.doRollover": (
        "wrap(logging.handlers.RotatingFileHandler, 'doRollover')", "doRollover"),
    "Logger.callHandlers": ("wrap(logging.Logger, 'callHandlers')", LAST),
    "LogRecord.getMessage": ("_get = logging.LogRecord.getMessage\n"
                             "logging.LogRecord.getMessage = lambda self: _get(self).upper()",
                             None),
    "rotation_filename on the handler": ("wrap(fh, 'rotation_filename')", "rotation_filename"),
    "rotate on the handler": ("wrap(fh, 'rotate')", "rotate"),
    "namer and a compressing rotator": (ZLIB_ROTATOR, "rotator"),
    "copytruncate": ('shutil.copyfile(LOG, LOG + "-copied")\nos.truncate(LOG, 0)', None),
    "another writer appends": ('with open(LOG, "a") as other:\n'
                               '    other.write("a line of another writer\\n" * 20)', None),
    # no regular file at the path any more: nothing is rotated, the records go on into the
    # moved file
    "moved away, /dev/null in its place": (
        'os.rename(LOG, LOG + ".moved")\nos.symlink("/dev/null", LOG)', None),
}


def files_and_calls(tmp_path, change, plain, backups):
    body = f"PLAIN = {plain}\nBACKUPS = {backups}\n{SET_UP}\noperations('before')\n{change}\n" \
           "operations('after')\nprint(json.dumps(received))\n"
    done = run(tmp_path, body)
    files = {}
    for path in sorted((tmp_path / "logs").iterdir()):
        data = path.read_bytes()
        if path.suffix == ".z":
            data = zlib.decompress(data)
        files[path.name] = re.sub(STAMP.encode(), b"<stamp>", data)
    return files, json.loads(done.stdout)


def assert_same_as_plain(tmp_path, change, backups=BACKUPS):
    """Runs `change` between two operations' rounds with the library's handler and with a plain
    RotatingFileHandler; the files and the hooks' calls must be the same. Returns them."""
    outcome = {}
    for side in ("library", "plain"):
        (tmp_path / side).mkdir()
        outcome[side] = files_and_calls(tmp_path / side, change, side == "plain", backups)
    assert outcome["library"] == outcome["plain"]
    return outcome["library"]


@pytest.mark.parametrize("change", list(CHANGES))
def test_a_change_between_two_operations_ends_as_with_a_plain_rotating_handler(tmp_path, change):
    code, hook_saw = CHANGES[change]
    files, calls = assert_same_as_plain(tmp_path, code)
    assert any(name.startswith("orv_core.log.") for name in files)  # it did rotate
    if hook_saw:
        assert hook_saw in json.dumps(calls)


# With no backups RotatingFileHandler keeps no copies: at each record past maxBytes it closes
# the file and opens its path again, so a log file deleted or moved away is made anew. The first
# round leaves the file past maxBytes.
DELETED_WHILE_SMALL = 'os.truncate(LOG, 0)\nop(("Comm", 10, "small"))\nos.remove(LOG)'
NO_BACKUP_CHANGES = {
    "nothing": "",
    "deleted": "os.remove(LOG)",
    "moved away": 'os.rename(LOG, LOG + ".moved")',
    "deleted while under maxBytes": DELETED_WHILE_SMALL,
    "moved away while under maxBytes": DELETED_WHILE_SMALL.replace(
        "os.remove(LOG)", 'os.rename(LOG, LOG + ".moved")'),
    # an empty file too: no kept file is pushed out by reopening it
    "deleted while empty, then a record longer than maxBytes": (
        'os.truncate(LOG, 0)\nos.remove(LOG)\nop(("Comm", 10, "long " * 400))'),
    "moved away, /dev/null in its place": CHANGES["moved away, /dev/null in its place"][0],
    "truncated": CHANGES["copytruncate"][0],
    "another writer appends": CHANGES["another writer appends"][0],
    "deleted, doRollover replaced": (
        "os.remove(LOG)\n" + CHANGES["RotatingFileHandler.doRollover"][0]),
}


@pytest.mark.parametrize("change", list(NO_BACKUP_CHANGES))
def test_with_no_backups_the_file_is_reopened_as_by_a_plain_rotating_handler(tmp_path, change):
    files, _ = assert_same_as_plain(tmp_path, NO_BACKUP_CHANGES[change], backups=0)
    assert any(b"after device 11" in data for data in files.values())


LIMIT = 1000


# (what the file holds before, the record's message): the file's bytes and the record's
# characters against maxBytes, at the limit and one short of it.
@pytest.mark.parametrize("before, message", [
    ("x" * 500 + "\n", "short"),
    ("x" * 989 + "\n", "y" * 9),           # 990 + 10: at the limit
    ("x" * 989 + "\n", "y" * 8),           # one short
    ("x" * 1500 + "\n", "past the limit"),  # another writer's lines
    ("é" * 400 + "\n", "é" * 198),          # 801 bytes + 199 characters: at the limit
    ("é" * 400 + "\n", "é" * 150),          # 301 bytes, but 151 characters: not yet
])
@pytest.mark.parametrize("backups", [2, 0])
def test_a_record_rolls_the_file_over_as_rotating_file_handler_decides(tmp_path, before,
                                                                       message, backups):
    record = logging.makeLogRecord({"msg": message})
    outcome = {}
    for name, handler_class in (("library", LogFileHandler),
                                ("plain", logging.handlers.RotatingFileHandler)):
        folder = tmp_path / name
        folder.mkdir()
        (folder / "a.log").write_text(before, encoding="utf-8")
        handler = handler_class(str(folder / "a.log"), maxBytes=LIMIT, backupCount=backups,
                                encoding="utf-8")
        handler.setFormatter(logging.Formatter("%(message)s"))
        asked = bool(handler.shouldRollover(record))
        handler.emit(record)
        handler.close()
        outcome[name] = asked, {p.name: p.read_bytes() for p in folder.iterdir()}
    assert outcome["library"] == outcome["plain"]


def test_an_empty_file_is_never_rolled_over(tmp_path):
    handler = LogFileHandler(str(tmp_path / "a.log"), maxBytes=10, backupCount=2,
                             encoding="utf-8")
    handler.setFormatter(logging.Formatter("%(message)s"))
    record = logging.makeLogRecord({"msg": "longer than the whole file may be"})
    assert not handler.shouldRollover(record)
    for _ in range(2):
        handler.emit(record)
    handler.close()
    assert sorted(p.name for p in tmp_path.iterdir()) == ["a.log", "a.log.1"]
    assert (tmp_path / "a.log.1").read_text() == (tmp_path / "a.log").read_text()


def test_the_facades_own_call_line_reaches_a_users_emit(tmp_path):
    body = f'''
sys.path[:0] = [{str(REPO / "tests" / "python")!r}, {str(REPO / "tests" / "sim")!r}]
import service_fakes as fakes
import orvcore.ORVCoreService as facade
from service_fixtures import DRIVER_TYPE
comm = fakes.FakeLocalComm()
facade.QEXCommService = lambda: comm
native.testing.use_device_class(int(DRIVER_TYPE), "service_fakes", "FakeDriver")
svc = facade.ORVCoreService()
svc.initDev("S1", "10.0.0.2", DRIVER_TYPE)
fh = next(h for h in logging.getLogger().handlers if isinstance(h, LogFileHandler))
for n in range(3):
    svc.echo("S1", n)  # the facade's logger is read from the second call on
seen = []
fh.emit = lambda record: seen.append(record.getMessage())
svc.echo("S1", "after")
print(json.dumps(seen))
'''
    seen = json.loads(run(tmp_path, body).stdout)
    assert "Calling func: 'echo()' with ('S1', 'after') and {}" in seen


# Limits the caller sets after construction, of any value: compared as RotatingFileHandler
# compares them, with its own TypeError for a value that does not compare.
@pytest.mark.parametrize("value", [2**63, 10**30, -2**63 - 1, 500.5, float("nan"), None, "100"],
                         ids=["2**63", "10**30", "-2**63-1", "500.5", "nan", "None", "str"])
def test_a_size_limit_of_any_value_is_compared_as_by_a_plain_rotating_handler(tmp_path, value):
    record = logging.makeLogRecord({"msg": "y" * 20})
    answers = {}
    for name, handler_class in (("library", LogFileHandler),
                                ("plain", logging.handlers.RotatingFileHandler)):
        folder = tmp_path / name
        folder.mkdir()
        (folder / "a.log").write_text("x" * 600 + "\n", encoding="utf-8")
        handler = handler_class(str(folder / "a.log"), maxBytes=LIMIT, backupCount=2,
                                encoding="utf-8")
        handler.maxBytes = value
        try:
            answers[name] = bool(handler.shouldRollover(record))
        except TypeError as e:
            answers[name] = str(e)
        handler.close()
    assert answers["library"] == answers["plain"]


@pytest.mark.parametrize("errors", [2**63, 1.5, b"strict", object()],
                         ids=["2**63", "float", "bytes", "object"])
def test_an_errors_argument_that_is_no_text_is_refused_as_open_refuses_it(tmp_path, errors):
    refusals = []
    for handler_class in (LogFileHandler, logging.handlers.RotatingFileHandler):
        with pytest.raises(TypeError) as refused:
            handler_class(str(tmp_path / "a.log"), errors=errors)
        refusals.append(str(refused.value))
    assert refusals[0] == refusals[1]


# A level the logging module reads through __index__ that raises: the error is Python's to
# report where the record is routed, never a crash of the process.
def test_a_level_whose_index_raises_is_no_crash(tmp_path):
    done = run(tmp_path, '''
        class NoIndex:
            def __index__(self):
                raise ValueError("no index")
        logging.getLogger("Comm").level = NoIndex()
        try:
            op(("Comm", 30, "routed"))
        except Exception as e:
            print("raised", type(e).__name__)
        print("alive")
    ''')
    assert done.stdout.splitlines()[-1] == "alive"
