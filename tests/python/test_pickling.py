"""Pickling and copying the library's objects: protocols 0 and 1 answer as protocol 2 does (the
object again, or the interpreter's TypeError for one that cannot be pickled), and nothing takes
the interpreter down. Each case runs in a process of its own, so that an abort fails its test."""

import json
import pathlib
import re
import subprocess
import sys

import pytest

ANSWERS = pathlib.Path(__file__).with_name("pickling_answers.py")


def answers_in_own_process(case, cwd):
    run = subprocess.run([sys.executable, str(ANSWERS), case], cwd=cwd, capture_output=True,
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
    assert {"orvcore.QEXUtils.RetType", "orvcore.QEXUtils.VER", "orvcore.QEXCommService._TCPConn",
            "orvcore.qexdev.QEXTableManager.CalibrationTableManager",
            "orvcore.QEXLogging.QEXLogging"} <= set(answers)
    for name, by_action in answers.items():
        expected = refusal(name.rsplit(".", 1)[1])
        assert all(matches(answer, expected) for answer in by_action.values()), (name, by_action)


@pytest.mark.parametrize("case, at_protocol_2", [
    ("RetType", refusal("RetType")),
    ("RetType-subclass", refusal("SlottedRet")),
    ("VER", refusal("VER")),
    ("enum", made("RetCode")),
    ("int-enum", made("DevInterface")),
    ("tcp-link", refusal("_TCPConn")),
    ("web-link", made("_webConn")),
    ("table-manager", refusal("CalibrationTableManager")),
    ("driver", made("Device")),
    ("python-driver", made("FakeDriver")),
    ("model-driver", made("QuarnAlto28A")),
    ("service", made("ORVCoreService")),
])
def test_protocols_0_and_1_answer_as_protocol_2(tmp_path, case, at_protocol_2):
    answers = answers_in_own_process(case, tmp_path)[case]  # copying it did not abort either
    assert matches(answers["protocol 2"], at_protocol_2), answers
    assert answers["protocol 0"] == answers["protocol 1"] == answers["protocol 2"]
