"""Python's signal handlers inside the library's waits, as in plain Python: a handler that uses
the link a command waits on (a SIGTERM handler putting the instrument in a safe state, an
alarm, a user signal) gets its answer and the waiting command ends; in a child forked from a
worker thread, Ctrl-C and an alarm watchdog end the waits there at once. Each case runs in a
process of its own with a time limit, as what fails here hangs."""

import json

import pytest

from forking_hosts import run_script
from signal_hosts import FORKS, LINKS, SIGNALS, WAITS

HANDLER_USES_LINK = (
    "import signal_hosts, sys; signal_hosts.handler_uses_the_waiting_link(*sys.argv[1:])")
FORKED_WAIT = "import signal_hosts, sys; signal_hosts.FORKS[sys.argv[1]](*sys.argv[2:])"


def outcome(code, out, err):
    assert code == 0, (code, out, err[-3000:])
    return json.loads(out.splitlines()[-1])


@pytest.mark.parametrize("signal_name", SIGNALS)
@pytest.mark.parametrize("link", LINKS)
def test_a_signal_handler_uses_the_link_a_command_waits_on(tmp_path, link, signal_name):
    heard = outcome(*run_script(HANDLER_USES_LINK, tmp_path, link, signal_name, timeout=40))
    assert heard["reply"] is True and "returned after" in heard  # the waiting command too
    if link == "USB":  # the module took the waiting set, and is ready once the handler runs
        assert heard["waited"] == "OK"


@pytest.mark.parametrize("fork, wait, signal_name", [
    *[("os.fork", wait, "SIGINT") for wait in WAITS],
    # Not for the log write: logging hands an Exception raised in a handler to handleError.
    *[("os.fork", wait, "SIGALRM") for wait in WAITS if wait != "log write"],
    ("Process.start", "sendCmd", "SIGINT"),
    ("Pool replacement", "sendCmd", "SIGALRM"),
])
def test_a_child_forked_from_a_thread_hears_its_signals_in_waits(tmp_path, fork, wait,
                                                                signal_name):
    assert fork in FORKS
    stopped = outcome(*run_script(FORKED_WAIT, tmp_path, fork, wait, signal_name, timeout=40))
    assert stopped["seconds"] is not None and stopped["seconds"] < 1.5
