"""A script's daemon threads scan with a scanner whose `_recv_queue` is the application's own
list, whose clear() and extend() let the GIL go (as one that logs or notifies does), when the
script ends by a return, sys.exit(), an uncaught exception or Ctrl-C: the refill after each
scan runs that Python code, and the process ends as the script says, its records kept."""

import concurrent.futures
import signal
import subprocess
import sys
import textwrap

import pytest

from test_interpreter_exit import MAIN_THREAD, SIDE_BY_SIDE, assert_main_records_kept, outcome

SCRIPT = textwrap.dedent('''
    import os, random, signal, sys, threading, time
    import orvcore._orvcore as native
    from orvcore.ORVCoreService import ORVCoreService
    from orvcore.QEXCommService import _ComPortScanner

    seed = int(sys.argv[1])

    def releasing(method):
        def released(self, *args):
            time.sleep(0)
            return method(self, *args)
        return released

    class Queue(list):
        clear = releasing(list.clear)
        extend = releasing(list.extend)

    svc = ORVCoreService()
    native.testing.use_serial_ports([], 0.01)  # a scan lists no port and opens none
    scanner = _ComPortScanner()
    scanner._recv_queue = Queue()
    work = scanner.scan
    ending = ("return", "exit", "raise", "Ctrl-C")[seed // 2 % 4]
    lifetime = random.Random(seed).uniform(0.05, 0.4)
    ctrl_c = ending == "Ctrl-C"
''' + MAIN_THREAD + '''
    if ending == "exit":
        sys.exit(0)
    if ending == "raise":
        raise RuntimeError("the script's own failure")
''')

ENDINGS = [0, 0, 1, -signal.SIGINT]
# Before it was fixed, about half of such scripts crashed.
RUNS = 48


@pytest.mark.timeout(300)
def test_a_script_ends_while_its_threads_refill_a_scanner_queue_of_its_own(tmp_path):
    def run(seed):
        folder = tmp_path / str(seed)
        folder.mkdir()
        script = subprocess.Popen([sys.executable, "-c", SCRIPT, str(seed)],
                                  cwd=folder, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                  text=True)
        code, _, err = outcome(script)
        return folder, seed, code, err

    with concurrent.futures.ThreadPoolExecutor(SIDE_BY_SIDE) as pool:
        finished = list(pool.map(run, range(RUNS)))
    ended = [(folder.name, code, err[-600:]) for folder, seed, code, err in finished
             if code != ENDINGS[seed // 2 % 4]]
    assert not ended, f"{len(ended)} of {len(finished)} runs ended otherwise, the first: {ended[0]}"
    for folder, *_ in finished:
        assert_main_records_kept(folder)
