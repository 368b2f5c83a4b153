"""Saves of one table racing each other, as two programs of a lab load and save one beam table
(every load writes it back): the last save wins, as with os.replace of a temporary file. A
save that lost a race never writes into a file its name no longer holds and never answers a
failure for it, and a file a reader has opened never changes."""

import json
import os
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

import pytest

from beam_support import SN
from beam_support import manager as beam_manager
from beam_support import outcome
from other_users import as_user, reaching
from save_holds import SHIM, HeldSaver
from table_writers import BEAM_NAME, OK, beam_saver_script, compiled_shim, entries

from orvcore.QEXPublic import BeamType

pytestmark = pytest.mark.usefixtures("no_db")

LONG_KIT = "K" * 190
# 233 bytes: no temporary name fits beside it
LONG_NAME = f"Beam_Configuration_{SN}_28GHz_{LONG_KIT}.json"


def tagged(m, tag, beams):
    """The manager's table holding `beams` beams described as `tag`."""
    return dict(m._BeamTable, TX={str(i): {"beam_description": tag,
                                           "beam_type": BeamType.BEAM.value,
                                           "beam_config": {"db": -6, "theta": 0, "phi": 0}}
                                  for i in range(1, beams + 1)})


def kind(text):
    """The tags and the number of beams of a table, as one save wrote it."""
    tx = json.loads(text)["TX"]
    return tuple(sorted({beam["beam_description"] for beam in tx.values()})), len(tx)


class Reader:
    """A reader that opened the table: what it read then, and what its file holds later."""

    def __init__(self, path):
        self.fd = os.open(path, os.O_RDONLY | os.O_CLOEXEC)
        self.first = self.read()

    def read(self):
        size = os.fstat(self.fd).st_size
        return os.pread(self.fd, size + 1, 0)

    def close(self):
        os.close(self.fd)


@pytest.fixture(scope="module")
def shim(tmp_path_factory):
    return compiled_shim(tmp_path_factory, SHIM)


@pytest.fixture
def hold_dir(tmp_path):
    folder = tmp_path / "hold"
    folder.mkdir()
    return folder


# the table when the held saver starts, where it is held, whether the files readers opened
# stay as they were (a long-named table is written in place by the last saver)
HOLDS = {
    "the table opened": ("existing", "open:{name}", True),
    "its replacement complete, not named": ("existing", "linkat:.{name}", True),
    "its replacement named, not renamed": ("existing", "renameat:{name}", True),
    "a new table's replacement complete": ("new", "linkat:.{name}", True),
    "a new table's replacement named": ("new", "renameat2:{name}", True),
    "a new long-named table complete, not named": ("new long-named", "linkat:{name}", False),
}


@pytest.mark.parametrize("table, hold, kept", HOLDS.values(), ids=HOLDS.keys())
def test_a_saver_held_at_a_step_while_another_saves_wins_as_the_later_save(
        files_dir, shim, hold_dir, table, hold, kept):
    kit = LONG_KIT if table == "new long-named" else ""
    name = LONG_NAME if kit else BEAM_NAME
    path = files_dir / "BeamTable" / name
    saver = HeldSaver(shim, files_dir, hold_dir, "held", 30, hold.format(name=name), kit)
    readers = []
    try:
        if table == "existing":
            readers.append(Reader(path))
        else:
            path.unlink()
        around = entries(path.parent)
        saver.save_until_held()
        other = beam_manager()
        others = [outcome(other._load(28, kit)),
                  outcome(other._saveToBeamTableFile(new_table=tagged(other, "other", 10)))]
        readers.append(Reader(path))
        answer = saver.answer()
        now = [reader.read() for reader in readers]
    finally:
        saver.stop()
        for reader in readers:
            reader.close()

    assert others == [OK, OK]
    assert answer == (0, None)
    assert kind(path.read_text()) == (("held",), 30)
    if kept:
        assert now == [reader.first for reader in readers]
    assert entries(path.parent) == sorted(set(around) | {name})


MEMBER, OWNER, GROUP = 4244, 4242, 4243
# where the member is held: giving its replacement the owner's name (which fails, so the table
# is then written in place), or with the table written in place but not yet synced
MEMBER_HOLDS = {"before its in-place write": "fchown:", "after its in-place write": "fsync:"}


@pytest.fixture
def owners_table(shared_files_dir):
    """The owner's beam table in a folder the owner's group shares (set-group-ID)."""
    if os.geteuid() != 0:
        pytest.skip("saving as other users needs root")
    folder = shared_files_dir / "BeamTable"
    folder.mkdir()
    beam_manager()._load(28)
    table = folder / BEAM_NAME
    for path, mode in ((folder, 0o2775), (table, 0o664)):
        os.chown(path, OWNER, GROUP)
        path.chmod(mode)
    return table


@pytest.mark.parametrize("hold", MEMBER_HOLDS.values(), ids=MEMBER_HOLDS.keys())
def test_a_member_writing_in_place_while_the_owner_replaces_writes_the_table_now_named(
        shared_files_dir, owners_table, shim, hold, reachable_support):
    # A group member cannot give a replacement the owner's name, so writes the table in place;
    # the owner's save renamed a new table over it meanwhile.
    table = owners_table
    shared = shared_files_dir.parent / "hold"
    shared.mkdir(mode=0o777)
    shared.chmod(0o777)
    preloaded = shutil.copy(shim, shared_files_dir.parent / "shim.so")
    member = as_user(MEMBER, [GROUP])
    saver = HeldSaver(preloaded, shared_files_dir, shared, "held", 30, hold, as_user=member,
                      env=reaching(reachable_support))
    try:
        saver.save_until_held()
        owner = beam_manager()
        others = [outcome(owner._load(28)),
                  outcome(owner._saveToBeamTableFile(new_table=tagged(owner, "other", 10)))]
        answer = saver.answer()
    finally:
        saver.stop()

    assert others == [OK, OK]
    assert answer == (0, None)
    assert kind(table.read_text()) == (("held",), 30)
    st = table.stat()
    assert (st.st_uid, st.st_gid, st.st_mode & 0o7777) == (OWNER, GROUP, 0o664)
    assert entries(table.parent) == [BEAM_NAME]


# ---- savers and a reader running freely -------------------------------------------------------

SAVES = 1500
# Saves the tables of its tag, of two sizes in turn, and prints how many answers failed and
# the first of them.
LOOP_SAVER = beam_saver_script("""
import json
tag, saves = sys.argv[3], int(sys.argv[4])
tables = [dict(m._BeamTable, TX={str(i): beam(tag) for i in range(1, n + 1)}) for n in (40, 70)]
print("ready", flush=True)
sys.stdin.readline()
failed = [outcome(m._saveToBeamTableFile(new_table=tables[k % 2])) for k in range(saves)]
failed = [repr(a) for a in failed if a[0].value != 0]
print(json.dumps([len(failed), failed[:1]]))
""")

# Opens the table, reads it in small pieces, holds it open a moment and reads it again, until
# the file "stop" appears beside the folder or its time is up; prints the reads and every read
# that was no whole table or whose file changed while open.
LOOP_READER = r"""
import json, os, sys, time
path, stop, seconds = sys.argv[1], sys.argv[2], float(sys.argv[3])
def read(fd):
    parts, at = [], 0
    while True:
        part = os.pread(fd, 512, at)
        if not part:
            return b"".join(parts)
        parts.append(part)
        at += len(part)
def kind(text):
    tx = json.loads(text)["TX"]
    return sorted({b["beam_description"] for b in tx.values()}), len(tx)
reads, bad = 0, []
deadline = time.monotonic() + seconds
while not os.path.exists(stop) and time.monotonic() < deadline:
    fd = os.open(path, os.O_RDONLY)
    try:
        first = read(fd)
        time.sleep(0.001)
        again = read(fd)
    finally:
        os.close(fd)
    reads += 1
    try:
        tags, beams = kind(first)
        whole = len(tags) == 1 and beams in (40, 70)
    except ValueError:
        whole = False
    if not whole or again != first:
        bad.append([whole, again == first])
print(json.dumps([reads, bad[:5], len(bad)]))
"""


@pytest.fixture
def memory_files():
    """A files directory on memory where there is one: the savers wait on no disk."""
    root = Path(tempfile.mkdtemp(prefix="orv-races-", dir="/dev/shm" if os.path.isdir(
        "/dev/shm") else None))
    try:
        (root / "files").mkdir()
        yield root / "files"
    finally:
        shutil.rmtree(root)


def started(script, *args, user=(), env=None):
    process = subprocess.Popen([*user, sys.executable, "-c", script, *map(str, args)],
                               stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, env=env)
    assert process.stdout.readline() == "ready\n"
    return process


def answers_once_let_go(savers):
    """What each started saver prints once all of them were told to go."""
    for saver in savers:
        saver.stdin.write("go\n")
        saver.stdin.flush()
    return [json.loads(saver.communicate(timeout=120)[0]) for saver in savers]


def test_two_savers_and_a_reader_meet_only_whole_tables_and_no_failure(memory_files):
    savers = []
    reader = None
    try:
        savers = [started(LOOP_SAVER, memory_files.parent, memory_files, tag, SAVES)
                  for tag in ("first", "second")]
        table = memory_files / "BeamTable" / BEAM_NAME
        stop = memory_files.parent / "stop"
        reader = subprocess.Popen([sys.executable, "-c", LOOP_READER, str(table), str(stop), "60"],
                                  stdout=subprocess.PIPE, text=True)
        saved = answers_once_let_go(savers)
        stop.touch()
        read = json.loads(reader.communicate(timeout=30)[0])
    finally:
        for process in filter(None, (*savers, reader)):
            process.kill()
            process.communicate()

    assert saved == [[0, []], [0, []]]
    reads, bad, count = read
    assert reads > 0 and (bad, count) == ([], 0)
    assert entries(table.parent) == [BEAM_NAME]
    tags, beams = kind(table.read_text())
    assert len(tags) == 1 and beams in (40, 70)


def test_a_member_saving_while_the_owner_saves_in_a_loop_never_fails(shared_files_dir,
                                                                      owners_table,
                                                                      reachable_support):
    # Each of the member's in-place writes may find the owner's rename landed meanwhile and
    # start over; a lost race, however many in a row, is no failure of the member's save.
    table = owners_table
    savers = []
    try:
        for uid, tag, saves in ((OWNER, "owner", SAVES), (MEMBER, "member", SAVES // 5)):
            savers.append(started(LOOP_SAVER, shared_files_dir.parent, shared_files_dir, tag,
                                  saves, user=as_user(uid, [GROUP]),
                                  env=reaching(reachable_support)))
        saved = answers_once_let_go(savers)
    finally:
        for saver in savers:
            saver.kill()
            saver.communicate()

    assert saved == [[0, []], [0, []]]
    st = table.stat()
    assert (st.st_uid, st.st_gid, st.st_mode & 0o7777) == (OWNER, GROUP, 0o664)
    assert entries(table.parent) == [BEAM_NAME]


ROUNDS = 20
# Saves its table once per round, as soon as the round's file appears beside the files
# directory (both racers watch for it without pausing, so they start within microseconds),
# and prints each answer.
LONG_RACER = beam_saver_script("""
import json, os
kit, tag, rounds = sys.argv[3], sys.argv[4], int(sys.argv[5])
m._load(28, kit)
table = dict(m._BeamTable, TX={str(i): beam(tag) for i in range(1, 31)})
print("ready", flush=True)
for n in range(rounds):
    while not os.path.exists(f"{root}/round {n}"):
        pass
    answer = outcome(m._saveToBeamTableFile(new_table=table))
    print(json.dumps([answer[0].value, answer[1]]), flush=True)
""")


def test_two_savers_making_a_new_long_named_table_at_once_both_succeed(memory_files):
    racers = []
    try:
        racers = [started(LONG_RACER, memory_files.parent, memory_files, LONG_KIT, tag, ROUNDS)
                  for tag in ("first", "second")]
        table = memory_files / "BeamTable" / LONG_NAME
        rounds = []
        for n in range(ROUNDS):
            table.unlink()
            (memory_files.parent / f"round {n}").touch()
            answers = tuple(tuple(json.loads(racer.stdout.readline())) for racer in racers)
            rounds.append((answers, kind(table.read_text())))
    finally:
        for racer in racers:
            racer.kill()
            racer.communicate()

    assert {answers for answers, _ in rounds} == {((0, None), (0, None))}
    assert {made for _, made in rounds} <= {(("first",), 30), (("second",), 30)}
    assert sorted(entries(table.parent)) == sorted([BEAM_NAME, LONG_NAME])
