"""Saving a table as a user whom file modes bind: a table the user may not write is left as
it is and the save fails; a writable table in a folder the user may not write is written in
place; a save killed part-way leaves the table whole and nothing a later save keeps."""

import json
import os
import stat
import subprocess
import sys
import time
from pathlib import Path

import pytest

from beam_support import manager as beam_manager
from beam_support import outcome
from file_modes import without_dac_override
from kernel_guards import held_steady
from not_files import place_socket
from table_writers import BEAM_NAME, OK, WRITERS, beam_saver_script, entries, place_link

pytestmark = pytest.mark.usefixtures("no_db")

# folder mode, table mode, whether the save may write the table, whether folder and table
# belong to other users
MODES = {
    "writable table": (0o755, 0o644, True, False),
    "read-only table": (0o755, 0o444, False, False),
    "table in a read-only folder": (0o555, 0o644, True, False),
    "read-only table in a read-only folder": (0o555, 0o444, False, False),
    "another user's writable table in a shared sticky folder": (0o1777, 0o666, True, True),
}
OTHER_USERS = (4242, 4243)  # the table's owner, the folder's owner


def place_table(files_dir, tmp_path, writer, where):
    """The table's file and the folder it lies in; for a link, in a share of its own."""
    if where == "through a link":
        share = tmp_path / "share"
        share.mkdir()
        table = share / Path(writer.name).name
        place_link(files_dir, tmp_path, writer, table, "absolute")
        return table
    table = files_dir / writer.name
    table.parent.mkdir(exist_ok=True)
    return table


@pytest.mark.parametrize("where", ["in the files directory", "through a link"])
@pytest.mark.parametrize("modes", MODES.values(), ids=MODES.keys())
@pytest.mark.parametrize("writer", WRITERS.values(), ids=WRITERS.keys())
def test_a_save_writes_the_table_only_where_the_user_may(files_dir, tmp_path, writer, modes,
                                                         where):
    folder_mode, table_mode, writable, others_own = modes
    if others_own and os.geteuid() != 0:
        pytest.skip("giving files to other users needs root")
    with held_steady() as guards_shared_files:
        # The kernel's guard refuses even root's open(path, "w") of such a table, and the save
        # with it, where it is on.
        writable = writable and not (others_own and guards_shared_files)
        writer.prepare(files_dir)
        table = place_table(files_dir, tmp_path, writer, where)
        writer.seed(table)
        before = table.read_bytes()
        around = entries(table.parent)
        if others_own:
            os.chown(table, OTHER_USERS[0], -1)
            os.chown(table.parent, OTHER_USERS[1], -1)
        table.chmod(table_mode)
        table.parent.chmod(folder_mode)
        try:
            answer = without_dac_override(lambda: writer.edit(files_dir))
        finally:
            table.parent.chmod(0o755)

    assert answer == (OK if writable else writer.refused)
    if writable:
        assert writer.has_edit(table.read_bytes().decode())
    else:
        assert table.read_bytes() == before
    assert stat.S_IMODE(table.stat().st_mode) == table_mode
    assert entries(table.parent) == around  # nothing made beside it
    link = files_dir / writer.name
    assert link.is_symlink() == (where == "through a link")


def device_node(path):
    os.mknod(path, 0o666 | stat.S_IFCHR, os.makedev(1, 5))  # what /dev/zero is


# What may stand at a table's name, or at the end of its link, that is no table: a save that
# replaced it would put the table in its place for everyone using it (through a link to
# /dev/null, the system's own /dev/null).
NOT_TABLES = {"FIFO": os.mkfifo, "device": device_node, "socket": place_socket}


@pytest.mark.timeout(20)  # a save waiting on the FIFO would otherwise hold the run
@pytest.mark.parametrize("where", ["in the files directory", "through a link"])
@pytest.mark.parametrize("thing", NOT_TABLES, ids=NOT_TABLES.keys())
@pytest.mark.parametrize("writer", WRITERS.values(), ids=WRITERS.keys())
def test_a_save_leaves_what_is_not_a_regular_file_as_it_is(files_dir, tmp_path, writer, thing,
                                                           where):
    if thing == "device" and os.geteuid() != 0:
        pytest.skip("making a device node needs root")
    writer.prepare(files_dir)
    table = place_table(files_dir, tmp_path, writer, where)
    held = NOT_TABLES[thing](table)
    kind = stat.S_IFMT(os.lstat(table).st_mode)
    around = entries(table.parent)
    try:
        answer = writer.edit(files_dir)
    finally:
        if held:
            held.close()

    assert answer != OK
    assert stat.S_IFMT(os.lstat(table).st_mode) == kind
    assert entries(table.parent) == around
    assert (files_dir / writer.name).is_symlink() == (where == "through a link")


def set_append_only(folder, on):
    """False where the file system or the system's rights refuse the flag."""
    flag = "+a" if on else "-a"
    return subprocess.run(["chattr", flag, str(folder)], capture_output=True).returncode == 0


@pytest.mark.parametrize("existing", [True, False], ids=["existing table", "new table"])
@pytest.mark.parametrize("writer", WRITERS.values(), ids=WRITERS.keys())
def test_saves_in_an_append_only_folder_leave_no_name_behind(files_dir, writer, existing):
    # Such a folder takes new names but never lets one go: a replacement's name would stay.
    writer.prepare(files_dir)
    table = files_dir / writer.name
    table.parent.mkdir(exist_ok=True)
    if existing:
        writer.seed(table)
    around = set(entries(table.parent))
    if not set_append_only(table.parent, True):
        pytest.skip("the folder cannot be made append-only here")
    try:
        answers = [writer.edit(files_dir) for _ in range(2)]
        left = set(entries(table.parent))
    finally:
        set_append_only(table.parent, False)

    assert answers == [OK, OK]
    assert writer.has_edit(table.read_bytes().decode())
    assert left == around | {table.name}


# ---- saves killed part-way ---------------------------------------------------------------------

BEAMS = 10000
KILLS = 5

SAVER = beam_saver_script(f"""
tables = [dict(m._BeamTable, TX={{str(i): beam(tag) for i in range(1, {BEAMS} + 1)}})
          for tag in ("first", "second")]
print("ready", flush=True)
while True:
    for table in tables:
        m._saveToBeamTableFile(new_table=table)
""")


def whole(text):
    """A table as one complete save wrote it: the fresh one, or one of the saver's two."""
    tx = json.loads(text)["TX"]
    tags = {beam["beam_description"] for beam in tx.values()}
    return tx == {} or (len(tx) == BEAMS and len(tags) == 1)


def writing_beside(pid, folder):
    """Whether the process holds a new file open in `folder`: a save in the middle."""
    fds = Path(f"/proc/{pid}/fd")
    for fd in os.listdir(fds):
        try:
            name = os.readlink(fds / fd)
        except OSError:  # closed meanwhile
            continue
        if name.startswith(f"{folder}/") and not name.endswith(f"/{BEAM_NAME}"):
            return True
    return False


def kill_a_save(files_dir):
    """Starts a process saving the beam table over and over and kills it in the middle of a
    save, while it writes the new file."""
    saver = subprocess.Popen([sys.executable, "-c", SAVER, str(files_dir.parent),
                              str(files_dir)], stdout=subprocess.PIPE)
    try:
        assert saver.stdout.readline() == b"ready\n"
        deadline = time.monotonic() + 10
        while not writing_beside(saver.pid, files_dir / "BeamTable"):
            assert time.monotonic() < deadline, "the saver never wrote"
    finally:
        saver.kill()
        saver.wait()
        saver.stdout.close()


def test_saves_killed_part_way_leave_the_table_whole_and_a_later_save_clears_the_rest(files_dir):
    folder = files_dir / "BeamTable"
    for _ in range(KILLS):
        kill_a_save(files_dir)
        assert whole((folder / BEAM_NAME).read_text())

    m = beam_manager()
    m._load(28)
    assert outcome(m._saveToBeamTableFile()) == OK
    assert entries(folder) == [BEAM_NAME]
    assert whole((folder / BEAM_NAME).read_text())
