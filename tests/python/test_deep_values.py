"""Self-referencing and deeply nested values handed to the library and taken back: a cycle is
refused as json.dumps refuses it, nesting past the interpreter's recursion limit (or past the
deepest value the library holds, or past what the thread's stack can take) with RecursionError,
and nothing takes the interpreter down. Each case runs in a child process of its own, so that
a crash fails its test."""

import json
import os
import pathlib
import subprocess
import sys
import textwrap

import pytest

HERE = pathlib.Path(__file__).parent

PRELUDE = """
import json, sys, threading
def deep(n):
    x = []
    for _ in range(n):
        x = [x]
    return x
def cyclic_list():
    x = [1]
    x.append(x)
    return x
def cyclic_dict():
    x = {"a": 1}
    x["self"] = x
    return x
def answer(call):
    try:
        got = call()
    except Exception as e:  # the answer itself is what is compared
        print(json.dumps([type(e).__name__, str(e)]), flush=True)
    else:
        print(json.dumps(["answered", repr(got)[:60]]), flush=True)
"""


def answers(code, setup="", timeout=60):
    env = dict(os.environ, MONGO_DB_API_URL="http://127.0.0.1:9/api/db")
    run = subprocess.run([sys.executable, "-c", PRELUDE + setup + textwrap.dedent(code)], cwd=HERE,
                         env=env, capture_output=True, text=True, timeout=timeout)
    assert run.returncode == 0, run.stderr[-2000:]
    # Lines of the library's own (a client printing its URL) are not answers.
    return [tuple(json.loads(line)) for line in run.stdout.splitlines() if line.startswith("[")]


CIRCULAR = ("ValueError", "Circular reference detected")
TOO_DEEP = ("RecursionError", "maximum recursion depth exceeded while converting a Python object")
# toJson reads the value as json.dumps does, and says so as it does.
TOO_DEEP_TO_WRITE = ("RecursionError", "maximum recursion depth exceeded while encoding a JSON object")

# Entry points that take any value, each as a call of `x`.
CALLS = {
    "queryDB": "DBQueryer('calibration').queryDB(x)",
    "setBficConfig": "QuarnCora('SN1', 'unused', 16, QuietLink()).setBficConfig(x)",
    "calc_math": "synth.calc_math({'cfg': x})",
    "deserializeFBS": "QuarnCoraLobeTableKeeper().deserializeFBS(0, {'freq': x})",
    "toJson": "RetType(data=x).toJson()",
    "web host's answer": "QuarnCora('SN1', 'unused', 16, _webConn('SN1', answering(x), 'c1'))"
                         ".getLoFreq()",
}

SETUP = """
from orvcore.db.QEXDBQueryer import DBQueryer
from orvcore.qexdev import surface_phase_synth as synth
from orvcore.qexdev.DevQuarnCora import QuarnCora
from orvcore.qexdev.LobeTableKeeper import QuarnCoraLobeTableKeeper
from orvcore.QEXCommService import _webConn
from orvcore.QEXUtils import RetType
class QuietLink:
    def sendCmd(self, cmd, rspType=None, user_delay=0.01):
        return RetType(data="0")
def answering(x):
    return lambda sn, payload, rsp: RetType(data=x)
"""


@pytest.mark.parametrize("name", CALLS)
def test_cycles_and_deep_nesting_are_refused_at_every_entry_point(name):
    got = answers("""
        for make in (cyclic_list, cyclic_dict, lambda: deep(100000)):
            x = make()
            answer(lambda: %s)
        # The interpreter is whole: the same call with a plain value still answers.
        x = [1, {"a": 2}]
        answer(lambda: %s)
        """ % (CALLS[name], CALLS[name]), SETUP)
    assert got[:3] == [CIRCULAR, CIRCULAR, TOO_DEEP_TO_WRITE if name == "toJson" else TOO_DEEP]
    assert got[3][0] != "RecursionError" and "Circular" not in got[3][1]


CHANGING = """
import gc
class ClearsItsDict:
    \"\"\"Empties the dict holding it when its class is read, as the conversion's checks do.\"\"\"
    def __init__(self, box):
        self.box = box
    @property
    def __class__(self):
        self.box.clear()
        gc.collect()
        return ClearsItsDict
def changing():
    x = {}
    x["a"] = ClearsItsDict(x)
    x["b"] = ["x" * 100]
    x["c"] = ClearsItsDict(x)
    return x
"""


@pytest.mark.parametrize("name", CALLS)
def test_a_dict_changed_while_it_is_converted_takes_nothing_down(name):
    got = answers("""
        answer(lambda: json.dumps(changing()))
        for _ in range(20):
            x = changing()
            answer(lambda: %s)
        """ % CALLS[name], SETUP + CHANGING)
    assert len(got) == 21
    if name == "toJson":
        assert set(got[1:]) == {got[0]}


def test_nesting_is_bounded_by_the_recursion_limit_and_by_the_stack():
    got = answers("""
        from orvcore.QEXUtils import RetType
        x = deep(500)
        answer(lambda: json.loads(RetType(data=x).toJson())["RetData"] == x)
        sys.setrecursionlimit(200)
        answer(lambda: RetType(data=x).toJson())
        # A limit raised far past the stack's reach leaves the stack's own bound.
        sys.setrecursionlimit(10 ** 6)
        answer(lambda: RetType(data=deep(100000)).toJson())
        answer(lambda: RetType(data=deep(950)).toJson().count("["))
        """)
    assert got[0] == ("answered", "True")
    assert got[1] == TOO_DEEP_TO_WRITE
    assert got[2] == TOO_DEEP_TO_WRITE
    assert got[3] == ("answered", "951")


def test_deep_values_come_back_to_python_and_print():
    """A parsed reply as deep as the library reads is converted back, printed and compared."""
    got = answers("""
        from orvcore.QEXUtils import RetType
        text = '{"RetCode": 0, "RetData": ' + "[" * 990 + "]" * 990 + "}"
        r = RetType()
        r.reload(text)
        answer(lambda: r.RetData == deep(989))
        answer(lambda: RetType(data=r.RetData).toJson() == RetType(data=deep(989)).toJson())
        sys.setrecursionlimit(300)
        answer(lambda: r.reload(text))
        """)
    assert got[:2] == [("answered", "True")] * 2
    assert got[2][0] == "RecursionError"


def test_depth_is_what_json_takes_under_the_limit_of_the_moment():
    """Each depth read and written as json.loads and json.dumps take it at the limit in force:
    both answer, or both raise RecursionError."""
    got = answers("""
        from orvcore.QEXUtils import RetType
        def both(python, ours):
            for call in (python, ours):
                try:
                    call()
                    print(json.dumps(["answered"]), flush=True)
                except RecursionError:
                    print(json.dumps(["RecursionError"]), flush=True)
        for limit, depth in ((3000, 1500), (1000, 1500), (400, 1500), (3000, 400)):
            sys.setrecursionlimit(limit)
            text = '{"RetCode": 0, "RetData": ' + "[" * depth + "]" * depth + "}"
            both(lambda: json.loads(text), lambda: RetType().reload(text))
            both(lambda: json.dumps(deep(depth)), lambda: RetType(data=deep(depth)).toJson())
        """)
    expected = ["answered"] * 4 + ["RecursionError"] * 8 + ["answered"] * 4
    assert [kind for kind, in got] == expected


@pytest.mark.parametrize("stack_kib", [32, 64, 256])
def test_a_thread_with_a_small_stack_gets_recursion_error_not_a_crash(stack_kib):
    got = answers("""
        from orvcore.QEXUtils import RetType
        from orvcore.qexdev.LobeTableKeeper import QuarnCoraLobeTableKeeper
        text = '{"RetCode": 0, "RetData": ' + "[" * 900 + "]" * 900 + "}"
        def work():
            answer(lambda: RetType(data=deep(900)).toJson())
            r = RetType()
            answer(lambda: r.reload(text))
            answer(lambda: QuarnCoraLobeTableKeeper().deserializeFBS(0, {"freq": deep(900)}))
            answer(lambda: len(RetType(data=deep(5)).toJson()))
        threading.stack_size(%d * 1024)
        t = threading.Thread(target=work)
        t.start()
        t.join()
        """ % stack_kib)
    assert len(got) == 4
    assert all(kind in ("answered", "RecursionError") for kind, _ in got), got
    assert got[3][0] == "answered"
