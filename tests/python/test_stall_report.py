"""A stalled test or child shows where it waits before it is killed: each thread's kernel
wait channel and stack, the native backtraces where gdb exists, every thread's Python stack."""

import io
import os
import shutil
import subprocess
import sys
import textwrap
from pathlib import Path

import pytest

import stall_report

HERE = Path(__file__).resolve().parent
# Two threads that wait for ever, each in a function named for where it waits.
STALLING = textwrap.dedent("""
    import threading, time

    def side_thread_waits():
        threading.Event().wait()

    def main_thread_waits():
        time.sleep(600)

    threading.Thread(target=side_thread_waits, daemon=True).start()
    print("ready", flush=True)
    main_thread_waits()
""")


def assert_native_side_shown(report, threads):
    assert report.count(" waits in ") >= threads
    if os.geteuid() == 0:  # the kernel stacks are root's to read
        assert "(Permission denied)" not in report
    if shutil.which("gdb"):
        assert "Thread 2 " in report and "Thread 1 " in report


def test_a_stalled_child_shows_its_native_and_python_stacks_before_the_kill(tmp_path):
    err_path = tmp_path / "stderr"
    with err_path.open("w") as err:
        child = subprocess.Popen([sys.executable, "-X", "faulthandler", "-c", STALLING],
                                 stdout=subprocess.PIPE, stderr=err, text=True)
        assert child.stdout.readline() == "ready\n"
        out = io.StringIO()
        stall_report.stop(child, out)
    assert child.returncode != 0
    assert_native_side_shown(out.getvalue(), threads=2)
    python_stacks = err_path.read_text()
    assert "main_thread_waits" in python_stacks and "side_thread_waits" in python_stacks


@pytest.mark.timeout(120)
def test_a_test_over_its_time_limit_shows_where_it_waits_before_it_ends(tmp_path):
    (tmp_path / "test_stalls.py").write_text(textwrap.dedent("""
        import threading

        def test_stalls():
            threading.Event().wait()
    """))
    run = subprocess.run(
        [sys.executable, "-m", "pytest", "-q", "-p", "no:cacheprovider", "-p", "stall_timeout",
         "-o", "timeout=2", "-o", "timeout_method=thread", "--rootdir", str(tmp_path),
         "test_stalls.py"],
        cwd=tmp_path, env=dict(os.environ, PYTHONPATH=str(HERE)), capture_output=True,
        text=True, timeout=100)
    assert run.returncode != 0
    said = run.stdout + run.stderr
    assert "Timeout after 2.0 s: where each thread waits" in said
    native = said[said.index("where each thread waits"):said.index("Stack of")]
    assert_native_side_shown(native, threads=2)  # the test's and the timer's
    assert "test_stalls.py" in said[said.index("Stack of"):]  # the stalled test's Python stack


def test_a_bounded_step_past_its_limit_shows_its_whole_tree_then_ends_as_timeout_would():
    # A shell that waits on a Python program: both are reported, the Python one writes its
    # stacks, and the step ends with timeout's status.
    run = subprocess.run(
        [sys.executable, str(HERE / "stall_report.py"), "--limit", "2", "sh", "-c",
         '"$0" -X faulthandler -c "$1"; exit 7', sys.executable, STALLING],
        capture_output=True, text=True, timeout=110)
    assert run.returncode == 124
    assert "** no end after 2.0 s: sh -c" in run.stderr
    assert run.stderr.count("-- process ") == 2
    assert_native_side_shown(run.stderr, threads=3)
    assert "main_thread_waits" in run.stderr and "side_thread_waits" in run.stderr


@pytest.mark.parametrize("command, status", [
    (["true"], 0),
    (["sh", "-c", "exit 3"], 3),
    (["sh", "-c", "kill -TERM $$"], 128 + 15),
])
def test_a_bounded_step_that_ends_in_time_ends_with_its_own_status(command, status):
    run = subprocess.run([sys.executable, str(HERE / "stall_report.py"), "--limit", "60",
                          *command], capture_output=True, text=True, timeout=60)
    assert (run.returncode, run.stderr) == (status, "")


def test_a_bounded_step_is_told_when_its_runner_is_told_to_end():
    runner = subprocess.Popen(
        [sys.executable, str(HERE / "stall_report.py"), "--limit", "60", "sh", "-c",
         'trap "exit 9" TERM; echo ready; while :; do sleep 0.1; done'],
        stdout=subprocess.PIPE, text=True)
    try:
        assert runner.stdout.readline() == "ready\n"
        runner.terminate()
        assert runner.wait(30) == 9
    finally:
        runner.kill()
        runner.wait()
