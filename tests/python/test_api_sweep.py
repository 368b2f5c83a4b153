"""The whole public API tried as a hostile caller would: every function, constructor, method,
property and settable attribute the stubs declare (inherited ones, *args and **kwargs, the
implicit protocols and the service's operations by name too), given each value of
api_sweep_answers.HOSTILE at each argument position, a wrong keyword and a wrong number of
arguments; and the caller's own objects the library calls back (a connection object, a web or
scan callback) answering those values. Whatever it answers, it answers as Python code would: no
crash, no hang, no text of C++ or of the binding's machinery, raised or logged. Each stub's
callables run in a process of their own, so a crash or a hang fails the test that found it and
names the callable."""

import io
import json
import os
import pathlib
import shutil
import subprocess
import sys

import numpy
import pytest

import orvcore
from orvcore.QEXCommService import _TCPConn, _webConn
from orvcore.QEXFpga import FpgaTool
from orvcore.QEXUtils import RetType
from orvcore.qexdev.device import Device

import stall_report
from api_sweep_answers import ANSWERS_ARGUMENT, ENDLESS_BY_REQUEST, QuietConn, web_reply

SWEEP = pathlib.Path(__file__).with_name("api_sweep_answers.py")
PACKAGE = pathlib.Path(orvcore.__file__).parent
STUBS = sorted(str(p.relative_to(PACKAGE)) for p in PACKAGE.rglob("*.pyi"))
# The table database only ever on loopback, on a port nothing serves.
ENVIRONMENT = dict(os.environ, MONGO_DB_API_URL="http://127.0.0.1:9/api/db")
# Classes with no instance of their own: abstract, or static methods only.
NO_INSTANCE = {"DevConnection", "DevScanner", "RapidSteerer", "_Utils"}
SWEEP_LIMIT = 90  # seconds for one stub's callables


def sweep_in_own_process(stub, folder):
    answers = folder / "answers.jsonl"
    stderr = folder / "stderr.txt"
    # Where the library makes what hostile values ask it to (working folders named after
    # them among others): removed once the sweep has ended, however it ended.
    work = folder / "work"
    work.mkdir()
    try:
        with stderr.open("w") as err:
            sweep = subprocess.Popen(
                [sys.executable, "-X", "faulthandler", str(SWEEP), stub, str(answers)],
                cwd=work, env=ENVIRONMENT, stdin=subprocess.DEVNULL,
                stdout=subprocess.DEVNULL, stderr=err)
            try:
                returncode = sweep.wait(SWEEP_LIMIT)
            except subprocess.TimeoutExpired:
                returncode = "hang"
                stall = io.StringIO()
                stall_report.stop(sweep, stall)
    finally:
        shutil.rmtree(work)
    lines = [json.loads(line) for line in answers.read_text().splitlines()]
    last_started = [line for line in lines if line[0] == "calling"][-1:]
    said = stderr.read_text(errors="replace")
    # A stall: where each thread waited, natively, then the Python stacks faulthandler wrote
    # last; else the end of what the sweep wrote.
    shown = (stall.getvalue() + said[said.rfind("Fatal Python error"):]
             if returncode == "hang" else said[-3000:])
    # Whole, as pytest's assertion text would cut a stall report to a line.
    if returncode != 0 or lines[-1][0] != "done":
        pytest.fail(f"sweep ended {returncode!r} in {last_started}:\n{shown}", pytrace=False)
    stderr.unlink()  # what the library logged on the way: megabytes, of use only on a failure
    return lines


# Above the sweep's own limit and the report of its stall, so that a sweep that hangs is told
# as such: a busy machine has taken a large module's sweep past the suite's usual limit, which
# ended the whole group.
@pytest.mark.timeout(150)
@pytest.mark.parametrize("stub", STUBS + [ANSWERS_ARGUMENT])
def test_every_callable_answers_hostile_arguments_as_python_code_would(tmp_path, stub):
    lines = sweep_in_own_process(stub, tmp_path)
    by_kind = {}
    for kind, *rest in lines:
        by_kind.setdefault(kind, []).append(rest)
    assert by_kind.get("leak", []) == []
    assert {call for call, in by_kind.get("slow", [])} <= ENDLESS_BY_REQUEST
    assert {name for name, _ in by_kind.get("no instance", [])} <= NO_INSTANCE


def _device():
    return Device("SN1", "127.0.0.1", 1, _webConn("SN1", web_reply, "c1"))


# Typed parameters that answered with the binding's overload text: now Python's own words.
@pytest.mark.parametrize("call, error, text", [
    (lambda: FpgaTool(QuietConn())._fpgaProgram("abc"), TypeError,
     "Argument 'data_block' has incorrect type (expected bytes, got str)"),
    (lambda: _device()._invoke(5), TypeError,
     "Argument 'name' has incorrect type (expected str, got int)"),
    (lambda: _device().checkHWVersion("1.0.0"), TypeError,
     "Argument 'versions' has incorrect type (expected list, got str)"),
    (lambda: RetType().reload(b"{}"), TypeError,
     "Argument 'value' has incorrect type (expected str, got bytes)"),
    (lambda: _TCPConn("127.0.0.1", 9).sendCmd("x", user_delay="1"), TypeError,
     "must be real number, not str"),
    (lambda: _TCPConn("127.0.0.1", 9).sendCmd("x", user_delay=2**1024), OverflowError,
     "int too large to convert to float"),
])
def test_a_typed_parameter_refuses_a_value_in_pythons_words(call, error, text):
    with pytest.raises(error) as refused:
        call()
    assert str(refused.value) == text


@pytest.mark.parametrize("flag, sent", [("", 0), ("yes", 1), (numpy.bool_(True), 1), ([], 0)])
def test_the_send_flag_is_taken_by_its_truth_value(flag, sent):
    payloads = []

    def callback(sn, payload, rsp_type):
        payloads.append(payload)
        return web_reply(sn, payload, rsp_type)
    driver = Device("SN1", "127.0.0.1", 1, _webConn("SN1", callback, "c1"))
    driver._sendCMD("GET_SN", apply_sending=flag)
    assert len(payloads) == sent
