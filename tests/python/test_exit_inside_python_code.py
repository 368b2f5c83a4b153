"""A script whose daemon threads are inside Python code the library runs for them when the
script ends (by a return, sys.exit(), an uncaught exception or Ctrl-C): the process ends as
the script asked, not aborted by a thread the interpreter's exit ends inside that code.

The code is the script's own, which lets the GIL go (as one doing I/O does): the table
manager a forwarded table operation calls; or Python's own, which gives the GIL up at the
interpreter's switch interval: json's error class, built for a result that reloads a text that
is no JSON, while the library turns its own error into Python's."""

import concurrent.futures
import subprocess
import sys
import textwrap

import pytest

from test_interpreter_exit import HOSTILE_ENDINGS, MAIN_THREAD, assert_main_records_kept, outcome

SCRIPT = textwrap.dedent('''
    import json, os, random, signal, sys, threading, time
    from orvcore.ORVCoreService import ORVCoreService
    from orvcore.QEXUtils import RetType
    from orvcore.qexdev.DevQuarn import _proxy_method
    from orvcore.qexdev.QEXTableManager import CalibrationTableManager

    kind, seed = sys.argv[1:3]
    rng = random.Random(int(seed))

    def releasing(method):
        def released(self, *args):
            time.sleep(0)
            return method(self, *args)
        return released

    class Manager:
        getFrequencyList = releasing(lambda self: [])

    class Driver:
        manager = Manager()

    svc = ORVCoreService()
    forwarded = _proxy_method(CalibrationTableManager, "getFrequencyList", "manager")

    def forwarders():
        forwarded(Driver())

    def json_errors():
        try:
            RetType().reload("not json")
        except json.JSONDecodeError:
            pass

    work = {"forwarders": forwarders, "json errors": json_errors}[kind]
    if kind == "json errors":
        sys.setswitchinterval(1e-6)  # the GIL changes hands inside json's code too
    ending = ("return", "exit", "raise", "Ctrl-C")[int(seed) // 2 % 4]
    lifetime = rng.uniform(0.05, 0.4)
    ctrl_c = ending == "Ctrl-C"
''') + textwrap.dedent(MAIN_THREAD) + textwrap.dedent('''
    if ending == "exit":
        sys.exit(0)
    if ending == "raise":
        raise RuntimeError("the script's own failure")
''')

# Before they were fixed, about 2 scripts in 5 crashed with threads in forwarded operations,
# every one with threads building json's errors.
RUNS = {"forwarders": 48, "json errors": 24}
SIDE_BY_SIDE = 6


@pytest.mark.timeout(300)
@pytest.mark.parametrize("kind", list(RUNS))
def test_a_script_ends_while_its_threads_are_inside_python_code_the_library_runs(tmp_path,
                                                                                 kind):
    def run(seed):
        folder = tmp_path / str(seed)
        folder.mkdir()
        script = subprocess.Popen([sys.executable, "-c", SCRIPT, kind, str(seed)], cwd=folder,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        code, _, err = outcome(script)
        return folder, seed, code, err

    with concurrent.futures.ThreadPoolExecutor(SIDE_BY_SIDE) as pool:
        finished = list(pool.map(run, range(RUNS[kind])))
    ended = [(folder.name, code, err[-600:]) for folder, seed, code, err in finished
             if code != HOSTILE_ENDINGS[seed // 2 % 4]]
    assert not ended, f"{len(ended)} of {len(finished)} runs ended otherwise, the first: {ended[0]}"
    for folder, *_ in finished:
        assert_main_records_kept(folder)
