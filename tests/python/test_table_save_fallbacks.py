"""Where the host's plain open(path, "w") writes a table, the save writes it too, though it
cannot replace it: a table that is a bind-mounted file (a container's single-file volume), a
full disk with a save no longer than the table, and a table with inode flags, which the save
keeps."""

import fcntl
import json
import struct
import subprocess

import pytest

from table_writers import BEAM_NAME, OK, WRITERS, beam_saver_script, beam_seed, entries, \
    run_with_mounts

pytestmark = pytest.mark.usefixtures("no_db")

# Saves the beam table with each size in turn (a number of beams, the first tagged "old" and
# saved before the disk is filled when asked, the others "new"), and prints each answer with
# the beams the table then holds and the folder's entries at the end.
SCRIPT = beam_saver_script("""
import json, os
fill, sizes = sys.argv[3] == "fill", [int(n) for n in sys.argv[4].split(",")]
table = m._BeamPatternTableManager__path
folder = os.path.dirname(table)
def save(size, tag):
    answer = outcome(m._saveToBeamTableFile(
        new_table=dict(m._BeamTable, TX={str(i): beam(tag) for i in range(1, size + 1)})))
    tx = json.load(open(table))["TX"]
    return [answer[0].value, len(tx), sorted({b["beam_description"] for b in tx.values()})]
saved = [save(sizes[0], "old")]
if fill:
    fill_disk(folder + "/filler")
saved += [save(size, "new") for size in sizes[1:]]
if fill:
    os.remove(folder + "/filler")
print(json.dumps({"saved": saved, "entries": sorted(os.listdir(folder))}))
""")


def test_a_bind_mounted_table_is_written_through_its_mount(tmp_path):
    files = tmp_path / "files"
    (files / "BeamTable").mkdir(parents=True)
    table = files / "BeamTable" / BEAM_NAME
    volume = tmp_path / "volume.json"
    beam_seed(table)
    beam_seed(volume)

    left = run_with_mounts(f"mount --bind {volume} {table}", SCRIPT, files, "", "3,5")

    assert left["saved"] == [[0, 3, ["old"]], [0, 5, ["new"]]]
    assert left["entries"] == [BEAM_NAME]
    assert len(json.loads(volume.read_text())["TX"]) == 5


def test_a_full_disk_takes_a_save_no_longer_than_the_table(tmp_path):
    folder = tmp_path / "files" / "BeamTable"
    folder.mkdir(parents=True)

    left = run_with_mounts(f"mount -t tmpfs -o size=1m orv-full {folder}", SCRIPT,
                           tmp_path / "files", "fill", "200,200,150,300")

    # as long, shorter: written in place; longer: refused, with the last table whole
    assert left["saved"] == [[0, 200, ["old"]], [0, 200, ["new"]], [0, 150, ["new"]],
                             [8, 150, ["new"]]]
    assert left["entries"] == [BEAM_NAME]


FS_IOC_GETFLAGS = 0x80086601
NO_DUMP, NO_ATIME, SYNC = 0x40, 0x80, 0x08


def inode_flags(path):
    with open(path, "rb") as f:
        # the kernel reads and writes an int, whatever the request's size says
        return struct.unpack_from("i", fcntl.ioctl(f, FS_IOC_GETFLAGS, bytes(8)))[0]


@pytest.mark.parametrize("writer", WRITERS.values(), ids=WRITERS.keys())
def test_a_save_keeps_the_tables_inode_flags(files_dir, writer):
    writer.prepare(files_dir)
    table = files_dir / writer.name
    table.parent.mkdir(exist_ok=True)
    writer.seed(table)
    if subprocess.run(["chattr", "+d", "+A", "+S", str(table)],
                      capture_output=True).returncode != 0:
        pytest.skip("the file system keeps no such flags")
    flags = inode_flags(table)
    assert flags & (NO_DUMP | NO_ATIME | SYNC) == NO_DUMP | NO_ATIME | SYNC

    assert writer.edit(files_dir) == OK
    assert writer.has_edit(table.read_bytes().decode())
    assert inode_flags(table) == flags
    assert entries(table.parent).count(table.name) == 1
