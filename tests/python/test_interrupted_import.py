"""Ctrl-C during the first import of the package, as a notebook user presses it during a slow
first import and runs the cell again: the next import in that process succeeds, whatever
moment the press landed at."""

import subprocess
import sys

from forking_hosts import run_script

PRESSES = 16

# argv: seconds from the start to the press.
IMPORT_TWICE = '''
import os, signal, sys, threading, time
press = threading.Timer(float(sys.argv[1]), os.kill, (os.getpid(), signal.SIGINT))
press.start()
try:
    import orvcore.QEXUtils
    press.join()
    time.sleep(0.05)  # a press after the import lands here
    first = "imported"
except KeyboardInterrupt:
    first = "interrupted"
press.join()
from orvcore.QEXUtils import RetType
print(first, RetType().RetCode.name, flush=True)
'''


def import_seconds():
    timed = subprocess.run(
        [sys.executable, "-c", "import time; t = time.monotonic(); import orvcore.QEXUtils; "
         "print(time.monotonic() - t)"], capture_output=True, text=True, timeout=60, check=True)
    return float(timed.stdout)


def test_an_import_interrupted_at_any_moment_is_made_again(tmp_path):
    spread = import_seconds() * 1.2
    firsts = []
    for press in range(PRESSES):
        code, out, err = run_script(IMPORT_TWICE, tmp_path, spread * (press + 1) / PRESSES)
        assert code == 0 and out.split()[1:] == ["OK"], (press, code, out, err[-2000:])
        firsts.append(out.split()[0])
    assert "interrupted" in firsts  # presses landed inside the import
