"""Saves by root where other users can reach the table's path: a user who may write a folder
on the way cannot steer root's save into a folder only root may write, and a link the kernel
refuses to follow for root (fs.protected_symlinks) is refused by the save as well."""

import json
import os
import stat
import subprocess
import sys
import tempfile
from pathlib import Path

import pytest

from kernel_guards import switched_on
from other_users import as_user
from table_writers import BEAM_NAME, WRITERS, beam_saver_script, beam_seed, entries

pytestmark = pytest.mark.usefixtures("no_db")

USER = 4242  # the other user, with a group of the same number

# Loaded before the other user starts swapping (a load through a swapped folder finds no
# table), then saves on the word.
SAVER = beam_saver_script("""
import json, os
os.umask(0o022)
print("ready", flush=True)
sys.stdin.readline()
answers = [outcome(m._saveToBeamTableFile()) for _ in range(int(sys.argv[3]))]
print(json.dumps([[a[0].value, a[1]] for a in answers]))
""")

# Swaps the user's subfolder with a link to root's folder, as fast as it can, until killed or
# out of time.
SWAPPER = """
import ctypes, os, sys, time
libc = ctypes.CDLL(None, use_errno=True)
RENAME_EXCHANGE = 2
folder = os.open(sys.argv[1], os.O_PATH | os.O_DIRECTORY)
print("ready", flush=True)
deadline = time.monotonic() + float(sys.argv[2])
while time.monotonic() < deadline:
    libc.renameat2(folder, b"sub", folder, b"sub.link", RENAME_EXCHANGE)
"""

SAVES = 300


@pytest.fixture
def reachable_root():
    """A folder every user can reach (pytest's own folders are root's alone)."""
    if os.geteuid() != 0:
        pytest.skip("saving as root among other users needs root")
    root = Path(tempfile.mkdtemp(prefix="orv-others-"))
    try:
        root.chmod(0o755)
        yield root
    finally:
        subprocess.run(["rm", "-rf", str(root)], check=False)


def give(path, uid):
    os.lchown(path, uid, uid)


def test_a_user_swapping_a_folder_on_the_way_cannot_plant_files_in_roots_folder(reachable_root):
    # The table's name, in a folder the user may write, links into the user's subfolder; the
    # user keeps swapping that subfolder for a link to a folder only root may write.
    files = reachable_root / "files"
    folder = files / "BeamTable"
    secret = reachable_root / "secret"
    (folder / "sub").mkdir(parents=True)
    secret.mkdir(mode=0o700)
    beam_seed(folder / "sub" / BEAM_NAME)
    (folder / BEAM_NAME).symlink_to(Path("sub") / BEAM_NAME)
    (folder / "sub.link").symlink_to(secret)
    for path in (folder, folder / "sub", folder / "sub" / BEAM_NAME, folder / BEAM_NAME,
                 folder / "sub.link"):
        give(path, USER)
    (folder / "sub" / BEAM_NAME).chmod(0o6777)

    saver = subprocess.Popen([sys.executable, "-c", SAVER, str(reachable_root), str(files),
                              str(SAVES)], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True)
    swapper = None
    try:
        assert saver.stdout.readline() == "ready\n"
        swapper = subprocess.Popen(
            [*as_user(USER, []), sys.executable, "-c", SWAPPER, str(folder), "60"],
            stdout=subprocess.PIPE, text=True)
        assert swapper.stdout.readline() == "ready\n"
        out, err = saver.communicate("go\n", timeout=120)
    finally:
        for process in filter(None, (saver, swapper)):
            process.kill()
            process.communicate()

    assert saver.returncode == 0, err
    answers = json.loads(out.splitlines()[-1])
    # Root's plain open would at most make a new table of root's own there.
    made = {p.name: (p.lstat().st_uid, p.lstat().st_gid, p.lstat().st_mode)
            for p in secret.iterdir()}
    assert made in ({}, {BEAM_NAME: (0, 0, stat.S_IFREG | 0o644)})
    assert [a for a in answers if a[0] != 0] == []


def roots_file(shared_files_dir):
    private = shared_files_dir.parent / "private"
    private.mkdir(mode=0o700)
    roots = private / "roots own"
    roots.write_bytes(b"root's own")
    return roots


def plant_link(name, roots):
    name.symlink_to(roots)
    give(name, USER)


def plant_dangling_link(name, roots):
    plant_link(name, roots.with_name("made by root"))


def plant_file(name, roots):
    name.write_bytes(b"the user's")
    name.chmod(0o666)
    give(name, USER)


# the guard, and what the other user plants under the table's name
PLANTED = {
    "a link to root's file": ("protected_symlinks", plant_link),
    "a link to a new file in root's folder": ("protected_symlinks", plant_dangling_link),
    "a file of the user's, to catch root's table": ("protected_regular", plant_file),
}

# The beam table's edit stops at its load, which the guards refuse too; the other two reach
# their save with the table unread.
SAVED_UNREAD = {name: WRITERS[name] for name in ("kit table", "calibration JSON form")}


@pytest.mark.parametrize("guard, plant", PLANTED.values(), ids=PLANTED.keys())
@pytest.mark.parametrize("writer", SAVED_UNREAD.values(), ids=SAVED_UNREAD.keys())
def test_what_another_user_planted_in_a_shared_sticky_folder_is_refused_as_by_a_plain_open(
        shared_files_dir, writer, guard, plant):
    # The table's folder is shared as the system's temporary folder is; another user put
    # something under the table's name there, which root's plain open refuses to write.
    writer.prepare(shared_files_dir)
    name = shared_files_dir / writer.name
    name.parent.mkdir(exist_ok=True)
    name.parent.chmod(0o1777)
    roots = roots_file(shared_files_dir)
    plant(name, roots)
    planted = os.lstat(name)
    around = entries(name.parent)
    with switched_on(guard):
        with pytest.raises(PermissionError):
            open(name, "w")
        answer = writer.edit(shared_files_dir)

    assert answer == writer.refused
    assert roots.read_bytes() == b"root's own"
    assert os.path.samestat(os.lstat(name), planted)
    assert sorted(roots.parent.iterdir()) == [roots]
    assert entries(name.parent) == around
