"""Writers whose process ids mean nothing to each other (each is pid 1 of its own PID
namespace, as containers sharing a folder are) save one table side by side on the route that
names its temporary files (/proc is hidden, so no nameless file can be linked): no writer
removes a file another one is still writing, and every save succeeds."""

import json
import os
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

import pytest

from table_writers import BEAM_NAME, beam_saver_script, beam_seed

WRITERS = 3
SAVES = 1500

SCRIPT = beam_saver_script("""
import json, os
print("ready", flush=True)
sys.stdin.readline()
failed = [outcome(m._saveToBeamTableFile()) for _ in range(int(sys.argv[3]))]
failed = [answer for answer in failed if answer[0].value != 0]
print(json.dumps({"pid": os.getpid(), "failed": len(failed), "first": repr(failed[:1])}))
""")


@pytest.fixture
def shared_folder():
    """A files directory on memory where there is one: the writers wait on no disk."""
    root = Path(tempfile.mkdtemp(prefix="orv-pids-", dir="/dev/shm" if os.path.isdir(
        "/dev/shm") else None))
    try:
        (root / "files" / "BeamTable").mkdir(parents=True)
        yield root / "files"
    finally:
        shutil.rmtree(root)


def start_writer(files_dir):
    hide_proc = 'mount -t tmpfs orv-no-proc /proc && exec "$@"'
    command = ["unshare", "--pid", "--fork", "--mount", "sh", "-c", hide_proc, "sh",
               sys.executable, "-c", SCRIPT, str(files_dir.parent), str(files_dir), str(SAVES)]
    writer = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    assert writer.stdout.readline() == "ready\n"
    return writer


def test_writers_sharing_a_pid_never_spoil_each_others_saves(shared_folder):
    if subprocess.run(["unshare", "--pid", "--fork", "--mount", "true"],
                      capture_output=True).returncode != 0:
        pytest.skip("cannot make PID and mount namespaces")
    table = shared_folder / "BeamTable" / BEAM_NAME
    beam_seed(table)
    writers = [start_writer(shared_folder) for _ in range(WRITERS)]
    try:
        for writer in writers:
            writer.stdin.write("go\n")
            writer.stdin.flush()
        results = [json.loads(writer.communicate(timeout=120)[0]) for writer in writers]
    finally:
        for writer in writers:
            writer.kill()
            writer.wait()

    assert [r["pid"] for r in results] == [1] * WRITERS
    assert [(r["failed"], r["first"]) for r in results] == [(0, "[]")] * WRITERS
    assert sorted(p.name for p in table.parent.iterdir()) == [BEAM_NAME]
    json.loads(table.read_text())
