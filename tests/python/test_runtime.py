import logging
import subprocess
import sys
import textwrap
import threading

from orvcore._orvcore import testing


def test_core_log_records_reach_python_logging(caplog):
    caplog.set_level(logging.DEBUG)
    testing.emit_log("Comm", logging.DEBUG, '[CMD][SEND] "IDN?\\n" 100%')
    testing.emit_log("ORVCoreServiceJson", logging.INFO, "Init successfully", {"user": "u1"})
    records = [(r.name, r.levelno, r.getMessage()) for r in caplog.records]
    assert ("Comm", logging.DEBUG, '[CMD][SEND] "IDN?\\n" 100%') in records
    json_record = next(r for r in caplog.records if r.name == "ORVCoreServiceJson")
    assert json_record.user == "u1"


def test_disabled_levels_are_not_delivered(caplog):
    caplog.set_level(logging.WARNING, logger="Quiet")
    testing.emit_log("Quiet", logging.DEBUG, "dropped")
    assert not [r for r in caplog.records if r.name == "Quiet"]


def test_records_from_other_threads_are_delivered(caplog):
    caplog.set_level(logging.INFO, logger="Worker")
    threads = [
        threading.Thread(target=testing.emit_log, args=("Worker", logging.INFO, f"t{i}"))
        for i in range(4)
    ]
    for t in threads:
        t.start()
    for t in threads:
        t.join(timeout=10)
    assert sorted(r.getMessage() for r in caplog.records if r.name == "Worker") == [
        "t0", "t1", "t2", "t3"
    ]


def test_logging_at_interpreter_exit_is_safe():
    script = textwrap.dedent(
        """
        import atexit, logging
        from orvcore._orvcore import testing
        logging.basicConfig(level=logging.INFO)
        atexit.register(testing.emit_log, "Late", logging.INFO, "after atexit")
        testing.emit_log("Early", logging.INFO, "before exit")
        """
    )
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, done.stderr
    assert "before exit" in done.stderr


def test_manual_clock_is_installable():
    clock = testing.ManualClock()
    testing.use_clock(clock)
    try:
        clock.sleep(1.5)
        assert clock.monotonic() == 1.5 and clock.sleeps == [1.5]
    finally:
        testing.use_clock(None)
