"""The library's log file when the disk is full or a rotation step fails, side by side with
what logging's RotatingFileHandler leaves in the same steps.

Each case runs in a fresh interpreter; the full-disk cases on a small tmpfs mounted in a
mount namespace of their own. tmpfs gives a file whole pages: the first record fills the
log's page exactly, so that every later line needs space the disk no longer has."""

import json
import os
import re
import shutil
import subprocess
import sys
import textwrap

import pytest

STAMP = re.compile(r"^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3} - ")

HANDLERS = '''
import json, logging, logging.handlers, os, sys
from orvcore.QEXLogging import LogFileHandler

CLASSES = {"orv": LogFileHandler, "python": logging.handlers.RotatingFileHandler}

def file_logger(kind, path, max_bytes=0, backups=2):
    handler = CLASSES[kind](path, maxBytes=max_bytes, backupCount=backups)
    handler.setFormatter(logging.Formatter("%(message)s"))
    logger = logging.getLogger(kind + path)
    logger.propagate = False
    logger.addHandler(handler)
    return logger, handler

def fill(disk):
    fd = os.open(os.path.join(disk, "filler"), os.O_WRONLY | os.O_CREAT)
    try:
        while True:
            os.write(fd, b"x" * 4096)
    except OSError:
        pass
    os.close(fd)

def free(disk):
    os.remove(os.path.join(disk, "filler"))

def files(folder):
    out = {}
    for name in sorted(os.listdir(folder)):
        path = os.path.join(folder, name)
        out[name] = open(path).read() if os.path.isfile(path) else None
    return out
'''


def run_child(code, *args, disk=None, size="64k"):
    """Runs `code` in a fresh interpreter; with `disk`, on a tmpfs of `size` mounted there."""
    command = [sys.executable, "-c", textwrap.dedent(HANDLERS) + textwrap.dedent(code), *args]
    if disk is not None:
        os.makedirs(disk, exist_ok=True)
        mount = 'mount -t tmpfs -o size="$1" tmpfs "$2" && shift 2 && exec "$@"'
        command = ["unshare", "-m", "sh", "-c", mount, "sh", size, str(disk), *command]
    done = subprocess.run(command, capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    return json.loads(done.stdout), done.stderr


@pytest.fixture(scope="module")
def small_disks():
    probe = subprocess.run(["unshare", "-m", "sh", "-c", "mount -t tmpfs tmpfs /mnt"],
                           capture_output=True)
    if shutil.which("unshare") is None or probe.returncode != 0:
        pytest.skip("needs a mount namespace of its own to mount a small tmpfs")


def reported_errors(stderr):
    """The failures handleError printed: each report's exception line."""
    blocks = stderr.split("--- Logging error ---\n")[1:]
    return [next(line for line in block.splitlines() if re.match(r"^\w+Error: ", line))
            for block in blocks]


FULL_DISK_STEPS = '''
kind, max_bytes, disk = sys.argv[1], int(sys.argv[2]), sys.argv[3]
logging.raiseExceptions = sys.argv[4] == "raise"
logger, handler = file_logger(kind, os.path.join(disk, "x.log"), max_bytes)
logger.warning("a" * 4095)
fill(disk)
for i in range(3):
    logger.warning("during %d", i)
free(disk)
logger.warning("after")
handler.close()
print(json.dumps(files(disk)))
'''


@pytest.mark.parametrize("max_bytes", [0, 100_000], ids=["no-rotation", "rotating"])
def test_records_logged_on_a_full_disk_are_written_in_order_once_there_is_space(
        small_disks, tmp_path, max_bytes):
    # logging's own handler, as the reference: without a size limit it keeps what its file
    # could not take (with one, its shouldRollover's seek drops each record while the disk is
    # full; the library's file keeps them either way).
    expected, python_err = run_child(FULL_DISK_STEPS, "python", "0", str(tmp_path / "py"),
                                     "raise", disk=tmp_path / "py")
    got, err = run_child(FULL_DISK_STEPS, "orv", str(max_bytes), str(tmp_path / "orv"), "raise",
                         disk=tmp_path / "orv")
    assert got == expected
    assert got["x.log"].endswith("\nduring 0\nduring 1\nduring 2\nafter\n")
    full = "OSError: [Errno 28] No space left on device"
    assert reported_errors(python_err) == [full] * 3
    assert reported_errors(err) == [f"{full}: '{tmp_path}/orv/x.log'"] * 3
    assert [m for m in re.findall(r"Message: (.*)", err)] == ["'during %d'"] * 3

    quiet, err = run_child(FULL_DISK_STEPS, "orv", str(max_bytes), str(tmp_path / "quiet"),
                           "quiet", disk=tmp_path / "quiet")
    assert quiet == expected and err == ""


def test_what_a_full_disk_holds_back_is_bounded_and_dropped_records_are_reported(
        small_disks, tmp_path):
    code = '''
    disk = sys.argv[1]
    logger, handler = file_logger("orv", os.path.join(disk, "x.log"))
    logger.warning("a" * 4095)
    fill(disk)
    for i in range(6000):
        logger.warning("%04d %s", i, "r" * 1017)  # 1 KiB a line
    free(disk)
    logger.warning("after")
    handler.close()
    print(json.dumps(files(disk)))
    '''
    got, err = run_child(code, str(tmp_path), disk=tmp_path, size="16m")
    lines = got["x.log"].splitlines()
    assert lines[0] == "a" * 4095 and lines[-1] == "after"
    kept = [int(line[:4]) for line in lines[1:-1]]
    assert all(line == f"{i:04d} " + "r" * 1017 for i, line in zip(kept, lines[1:-1]))
    # The first records are kept in order, up to a few MB; the ones past that are dropped.
    assert kept == list(range(len(kept))) and 3500 < len(kept) < 6000
    errors = reported_errors(err)
    assert len(errors) == 6000
    dropped = [e for e in errors if "dropped" in e]
    assert len(dropped) == 6000 - len(kept) and "1 record dropped" in dropped[0]


def test_a_line_the_full_disk_cut_is_finished_in_the_file_it_began_in(small_disks, tmp_path):
    # The first record leaves 6 bytes of the log's page free: the next line is cut there, and
    # the one after it would rotate the file.
    code = '''
    disk = sys.argv[1]
    logger, handler = file_logger("orv", os.path.join(disk, "x.log"), max_bytes=4111)
    logger.warning("a" * 4089)
    fill(disk)
    logger.warning("b" * 19)
    logger.warning("c" * 19)
    free(disk)
    logger.warning("after")
    handler.close()
    print(json.dumps(files(disk)))
    '''
    got, err = run_child(code, str(tmp_path), disk=tmp_path)
    assert got == {"x.log": "after\n",
                   "x.log.1": "a" * 4089 + "\n" + "b" * 19 + "\n" + "c" * 19 + "\n"}
    assert len(reported_errors(err)) == 2


NATIVE_STEPS = '''
import orvcore._orvcore as native
from orvcore.QEXLogging import QEXLogging
from orvcore.QEXUtils import _Utils

disk = sys.argv[1]
logging.raiseExceptions = sys.argv[2] == "raise"
os.makedirs(disk + "/logs")
_Utils._initRoot(disk, disk + "/files", disk + "/logs")
QEXLogging().applyLogger()
log = disk + "/logs/orv_core.log"

def op(message):
    native.testing.emit_logs_in_operation([("Comm", 30, message)])

op("warm")  # a logger's name is read from the operation after its first record on
open(log, "w").write("a" * 4095 + "\\n")
fill(disk)
for i in range(3):
    op("during %d" % i)
free(disk)
op("after")
print(json.dumps(open(log).read()))
'''


def test_records_of_the_native_route_survive_a_full_disk_and_each_failure_is_reported(
        small_disks, tmp_path):
    text, err = run_child(NATIVE_STEPS, str(tmp_path / "a"), "raise", disk=tmp_path / "a")
    lines = text.splitlines()
    assert lines[0] == "a" * 4095
    assert [STAMP.sub("", line) for line in lines[1:]] == [
        f"Comm [WARNING] {m}" for m in ("during 0", "during 1", "during 2", "after")]
    errors = reported_errors(err)
    assert len(errors) >= 3 and all("[Errno 28] No space left on device" in e for e in errors)

    _, err = run_child(NATIVE_STEPS, str(tmp_path / "b"), "quiet", disk=tmp_path / "b")
    assert "--- Logging error ---" not in err  # the console's own lines go there too


ROTATION_STEPS = '''
kind, folder, case = sys.argv[1], sys.argv[2], sys.argv[3]
os.makedirs(folder)
path = os.path.join(folder, "x.log")
logger, handler = file_logger(kind, path, max_bytes=30, backups=3)
for i in range(3):
    logger.warning("record %d of the first", i)  # 23 characters: one a file
if case == "moved away":
    os.rename(path, os.path.join(folder, "moved"))
elif case == "first backup a folder":
    os.remove(path + ".1")
    os.makedirs(path + ".1/inside")
elif case == "third backup a folder":
    open(path + ".2", "w").write("second\\n")
    os.makedirs(path + ".3/inside")
for i in range(3):
    logger.warning("record %d of the next", i)
handler.close()
print(json.dumps(files(folder)))
'''


@pytest.mark.parametrize("case", ["moved away", "first backup a folder", "third backup a folder"])
def test_rotation_leaves_the_files_rotating_file_handler_leaves(tmp_path, case):
    expected, python_err = run_child(ROTATION_STEPS, "python", str(tmp_path / "py"), case)
    got, err = run_child(ROTATION_STEPS, "orv", str(tmp_path / "orv"), case)
    assert got == expected
    assert ([e.replace(str(tmp_path / "orv"), "") for e in reported_errors(err)] ==
            [e.replace(str(tmp_path / "py"), "") for e in reported_errors(python_err)])


DROP_COUNT_STEPS = '''
import re
route, disk = sys.argv[1], sys.argv[2]
logger, handler = file_logger("orv", os.path.join(disk, "x.log"), max_bytes=20000, backups=2)
moved = iter(range(1000))  # names nothing removes, so every record written stays
if route in ("namer", "namer and rotator"):
    handler.namer = lambda name: "%s.%d.gz" % (name, next(moved))
if route in ("rotator", "namer and rotator"):
    handler.rotator = lambda source, dest: os.path.exists(source) and os.rename(source, dest)
if route == "method on the instance":
    handler.shouldRollover = lambda record: (
        logging.handlers.RotatingFileHandler.shouldRollover(handler, record))
length = lambda i: 30000 if i % 3 else 60
logger.warning("a" * 4095)
fill(disk)
for i in range(300):  # 6 MB: past what a full disk may hold back
    if i == 100:
        free(disk)  # what was held back, and a few records more, reach the files
    if i == 103:
        fill(disk)
    logger.warning("%03d %s", i, "r" * length(i))
try:
    handler.close()
except OSError as e:
    print("OSError: %s" % e, file=sys.stderr)
def whole(line):  # a record a full disk cut short is not one that reached the file
    return re.fullmatch(r"\\d{3} r+", line) and len(line) == 4 + length(int(line[:3]))
written = [line[:3] for text in files(disk).values() if text
           for line in text.split("\\n")[:-1] if whole(line)]
print(json.dumps(written))
'''


@pytest.mark.parametrize("route", ["library", "namer", "rotator", "namer and rotator",
                                   "method on the instance"])
def test_every_record_lost_to_a_full_disk_is_counted_on_every_rotation_route(
        small_disks, tmp_path, route):
    written, err = run_child(DROP_COUNT_STEPS, route, str(tmp_path), disk=tmp_path, size="64k")
    dropped = sum(int(n) for n in re.findall(r"\((\d+) records? dropped", err))
    assert len(set(written)) == len(written)
    assert len(written) + dropped == 300, err[-2000:]
    assert len(written) > 0 and dropped > 1
