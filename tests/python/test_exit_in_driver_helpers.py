"""A script ends (return, sys.exit(), an uncaught exception, Ctrl-C) while its daemon threads
are inside Python code that a driver helper runs on the caller's objects, code that lets the
GIL go: the rows of a pattern to turn, a fast-beam driver's own write body and table maker.
The process ends as the script said, never by a crash of a thread the interpreter's
finalisation ends."""

import concurrent.futures
import signal
import subprocess
import sys
import textwrap

import pytest

from test_interpreter_exit import SIDE_BY_SIDE, outcome

SCRIPT = textwrap.dedent('''
    import os, random, signal, sys, threading, time
    from orvcore.QEXUtils import RetType
    from orvcore.qexdev.device import Device
    from orvcore.qexdev.LobeTableKeeper import QuarnCoraLobeTableKeeper
    from orvcore.qexdev.RapidSteerer import RapidSteerer, _require_beam_pattern_setup
    from orvcore.qexdev.surface_phase_synth import rotate_pattern_90

    kind, seed = sys.argv[1:3]
    rng = random.Random(int(seed))

    def releasing(method):
        def released(self, *args, **kwargs):
            time.sleep(0)
            return method(self, *args, **kwargs)
        return released

    class Row(list):
        __iter__ = releasing(list.__iter__)

    class Link:
        def sendCmd(self, cmd, rspType=None, user_delay=0.01):
            return RetType(data="OK")

    class Steerer(Device, RapidSteerer):
        _create_beam_pattern_mgr = releasing(lambda self: QuarnCoraLobeTableKeeper())
        getFastBeamGain = getFastBeamPattern = setFastBeamGain = None
        setFastBeamPatternThetaPhi = setFastBeamPatternAzEl = None

        def _initDevCmd(self):
            super()._initDevCmd()
            for name, entry in self._fbs_cmd_dict().items():
                self._cmd_list[name] = entry

        @_require_beam_pattern_setup
        @releasing
        def upload(self):
            return RetType()

    def turn_rows():
        rotate_pattern_90(Row([Row([1, 2]), Row([3, 4])]), 1)

    def steer():
        driver = Steerer("S1", "127.0.0.1", 16, Link())
        driver.upload()
        driver.beam_pattern_mgr

    work = {"pattern rows": turn_rows, "fast-beam driver": steer}[kind]

    def monitor():
        while True:
            work()

    for _ in range(3):
        threading.Thread(target=monitor, daemon=True).start()
    ending = ("return", "exit", "raise", "Ctrl-C")[int(seed) // 2 % 4]
    lifetime = rng.uniform(0.05, 0.3)
    if ending == "Ctrl-C":
        threading.Timer(lifetime, os.kill, (os.getpid(), signal.SIGINT)).start()
        lifetime = 60
    end = time.monotonic() + lifetime
    while time.monotonic() < end:
        time.sleep(0.005)
    if ending == "exit":
        sys.exit(0)
    if ending == "raise":
        raise RuntimeError("the script's own failure")
''')

ENDINGS = [0, 0, 1, -signal.SIGINT]
# Before these ran through the gate, about half the scripts of either kind crashed.
RUNS = 48


@pytest.mark.timeout(300)
@pytest.mark.parametrize("kind", ["pattern rows", "fast-beam driver"])
def test_a_script_ends_while_its_threads_are_in_a_driver_helpers_python_code(tmp_path, kind):
    def run(seed):
        script = subprocess.Popen([sys.executable, "-c", SCRIPT, kind, str(seed)], cwd=tmp_path,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        code, _, err = outcome(script)
        return seed, code, err

    with concurrent.futures.ThreadPoolExecutor(SIDE_BY_SIDE) as pool:
        finished = list(pool.map(run, range(RUNS)))
    ended = [(seed, code, err[-600:]) for seed, code, err in finished
             if code != ENDINGS[seed // 2 % 4]]
    assert not ended, f"{len(ended)} of {RUNS} runs ended otherwise, the first: {ended[0]}"
