"""Pickling and copying the library's objects, and reducing them by hand: protocols 0 and 1,
__reduce__ and __reduce_ex__ answer as protocol 2 does (the object again, or the interpreter's
TypeError for one that cannot be pickled), and nothing takes the interpreter down. Each case
runs in a process of its own, so that an abort fails its test."""

import json
import pathlib
import pickle
import re
import subprocess
import sys

import pytest

ANSWERS = pathlib.Path(__file__).with_name("pickling_answers.py")


def answers_in_own_process(case, cwd, *how):
    run = subprocess.run([sys.executable, str(ANSWERS), *how, case], cwd=cwd, capture_output=True,
                         text=True, timeout=120)
    assert run.returncode == 0, run.stderr[-2000:]
    return dict(json.loads(line) for line in run.stdout.splitlines())


# What an answer should be: its kind and a pattern for its text. The interpreter names a
# native class with the module it was made in.
def refusal(class_name):
    return "TypeError", r"cannot pickle '([\w.]+\.)?%s' object" % class_name


def made(class_name):
    return "made", class_name


def matches(answer, expected):
    kind, text = expected
    return answer[0] == kind and re.fullmatch(text, answer[1]) is not None


def test_every_class_without_a_state_refuses_at_every_protocol_and_copy(tmp_path):
    answers = answers_in_own_process("stateless-classes", tmp_path)
    assert {"orvcore.QEXCommService._TCPConn",
            "orvcore.qexdev.QEXTableManager.CalibrationTableManager",
            "orvcore.QEXLogging.QEXLogging"} <= set(answers)
    for name, by_action in answers.items():
        expected = refusal(name.rsplit(".", 1)[1])
        assert all(matches(answer, expected) for answer in by_action.values()), (name, by_action)


@pytest.mark.parametrize("case, at_protocol_2", [
    ("RetType", made("RetType")),
    ("RetType-subclass", made("SlottedRet")),
    ("own-reduce", made("str")),
    ("own-reduce-ex", made("str")),
    ("RetType-new-arguments", made("RetWithNewArguments")),
    ("RetType-wrong-new-arguments",
     ("TypeError", re.escape("__getnewargs__ should return a tuple, not 'list'"))),
    ("VER", made("VER")),
    ("base-entry", made("BasePattern")),
    ("phase-entry", made("QuarnCoraFBSPattern")),
    ("gain-entry", made("QuarnCoraTDBSPattern")),
    ("keeper", made("QuarnCoraLobeTableKeeper")),
    ("enum", made("RetCode")),
    ("int-enum", made("DevInterface")),
    ("tcp-link", refusal("_TCPConn")),
    ("web-link", made("_webConn")),
    ("web-link-subclass", made("SlottedWebConn")),
    ("db-error", made("QEXTableDBError")),
    ("table-manager", refusal("CalibrationTableManager")),
    ("driver", made("Device")),
    ("python-driver", made("FakeDriver")),
    ("driver-with-dict", made("FakeDriver")),
    ("driver-with-slots", made("SlottedDriver")),
    ("model-driver", made("QuarnAlto28A")),
    ("service", made("ORVCoreService")),
])
def test_every_protocol_and_reduction_answers_as_protocol_2(tmp_path, case, at_protocol_2):
    answers = answers_in_own_process(case, tmp_path)[case]  # copying it did not abort either
    assert matches(answers["protocol 2"], at_protocol_2), answers
    reducing = [what for what in answers if what.startswith(("protocol", "__reduce"))]
    if case == "own-reduce-ex":  # its __reduce__ is still the library's
        reducing.remove("__reduce__")
        assert matches(answers["__reduce__"], made("OwnReduceEx")), answers
    assert {what: answers[what] for what in reducing} == dict.fromkeys(reducing,
                                                                       answers["protocol 2"])


@pytest.mark.parametrize("case", ["web-link", "web-link-subclass", "driver", "python-driver", "driver-with-dict",
                                  "driver-with-slots", "driver-new-keywords", "model-driver",
                                  "RetType-new-arguments", "RetType-subclass", "VER",
                                  "phase-entry", "gain-entry"])
def test_pickles_at_every_protocol_are_those_of_the_interpreters_own_reduction(tmp_path, case):
    pickles = answers_in_own_process(case, tmp_path, "bytes")
    assert set(pickles) == {"protocol %d" % p for p in range(pickle.HIGHEST_PROTOCOL + 1)}
    for protocol, (ours, interpreters) in pickles.items():
        assert ours == interpreters, protocol
