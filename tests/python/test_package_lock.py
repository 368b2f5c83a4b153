"""The set-up's package installs wait, bounded and saying so, while another install holds the
package manager's lock (scripts/package_lock.sh), on a lock file of the test's own."""

import contextlib
import os
import subprocess
import sys
import time
from pathlib import Path

import pytest

SCRIPT = Path(__file__).resolve().parents[2] / "scripts" / "package_lock.sh"
# A command standing for apt-get: it counts its runs, and the first `refusals` of them fail
# as apt-get does on a lock another process took in the meantime.
COMMAND = """
runs=$(($(cat "$COUNT" 2>/dev/null || echo 0) + 1)); echo "$runs" >"$COUNT"
if [ "$runs" -le "$REFUSALS" ]; then
  echo "E: Could not get lock /var/lib/dpkg/lock-frontend. It is held by process 1 (apt-get)" >&2
  exit 100
fi
[ "$REFUSALS" -ge 0 ] || { echo "E: some other failure" >&2; exit 100; }
"""


def run_when_free(tmp_path, bound, refusals=0):
    lock = tmp_path / "lock"
    lock.touch(exist_ok=True)
    shell = (f'source "{SCRIPT}"; PACKAGE_LOCKS=("$LOCK"); PACKAGE_LOCK_WAIT={bound}; '
             f'when_packages_free sh -c \'{COMMAND}\'')
    env = dict(os.environ, LOCK=str(lock), COUNT=str(tmp_path / "count"),
               REFUSALS=str(refusals))
    started = time.monotonic()
    done = subprocess.run(["bash", "-c", shell], env=env, capture_output=True, text=True,
                          timeout=60)
    runs = int((tmp_path / "count").read_text()) if (tmp_path / "count").exists() else 0
    return done, runs, time.monotonic() - started


@contextlib.contextmanager
def lock_held(tmp_path, seconds):
    """Another process holding a POSIX lock on the test's lock file, as apt and dpkg do."""
    (tmp_path / "lock").touch()
    holder = subprocess.Popen(
        [sys.executable, "-c", "import fcntl, os, sys, time; fd = os.open(sys.argv[1], os.O_RDWR); "
         "fcntl.lockf(fd, fcntl.LOCK_EX); print('held', flush=True); "
         "time.sleep(float(sys.argv[2]))",
         str(tmp_path / "lock"), str(seconds)], stdout=subprocess.PIPE, text=True)
    try:
        assert holder.stdout.readline() == "held\n"
        yield holder
    finally:
        holder.kill()
        holder.wait()


def test_a_held_lock_is_waited_for_with_a_message_then_the_command_runs(tmp_path):
    with lock_held(tmp_path, 1.5) as holder:
        done, runs, took = run_when_free(tmp_path, bound=30)
    assert (done.returncode, runs) == (0, 1), done.stderr
    assert f"is held by process {holder.pid} (python" in done.stderr
    assert took >= 1


def test_a_lock_held_past_the_bound_fails_saying_so_without_running(tmp_path):
    with lock_held(tmp_path, 60):
        done, runs, _ = run_when_free(tmp_path, bound=1)
    assert (done.returncode, runs) == (1, 0)
    assert "still busy" in done.stderr and "giving up" in done.stderr


@pytest.mark.parametrize("refusals, status, runs, said", [
    (0, 0, 1, ""),
    (2, 0, 3, ""),  # the lock taken again between the wait and the run: waited for again
    (-1, 100, 1, "E: some other failure\n"),  # any other failure is the command's own
])
def test_the_command_runs_until_no_lock_refuses_it(tmp_path, refusals, status, runs, said):
    done, ran, _ = run_when_free(tmp_path, bound=30, refusals=refusals)
    assert (done.returncode, ran, done.stderr) == (status, runs, said)
