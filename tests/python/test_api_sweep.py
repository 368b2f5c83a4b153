"""The whole public API tried as a hostile caller would: every function, constructor, method and
settable attribute the stubs declare, given each value of api_sweep_answers.HOSTILE at each
argument position, a wrong keyword and a wrong number of arguments. Whatever it answers, it
answers as Python code would: no crash, no hang, no text of C++ or of the binding's machinery,
raised or logged. Each stub's callables run in a process of their own, so a crash or a hang
fails the test that found it and names the callable."""

import json
import os
import pathlib
import subprocess
import sys

import pytest

import orvcore

SWEEP = pathlib.Path(__file__).with_name("api_sweep_answers.py")
PACKAGE = pathlib.Path(orvcore.__file__).parent
STUBS = sorted(str(p.relative_to(PACKAGE)) for p in PACKAGE.rglob("*.pyi"))
# The table database only ever on loopback, on a port nothing serves.
ENVIRONMENT = dict(os.environ, MONGO_DB_API_URL="http://127.0.0.1:9/api/db")
# Classes with no instance of their own: abstract, or static methods only.
NO_INSTANCE = {"DevConnection", "DevScanner", "RapidSteerer", "_Utils"}
# Calls that were asked for a wait with no end in sight (that many connection attempts): stopped
# after their budget as Ctrl-C would stop them.
ENDLESS_BY_REQUEST = {"_TCPConn.initConnection retry=2**63", "_TCPConn.initConnection retry=2**200"}


def sweep_in_own_process(stub, folder):
    answers = folder / "answers.jsonl"
    stderr = folder / "stderr.txt"
    with stderr.open("w") as err:
        try:
            run = subprocess.run(
                [sys.executable, "-X", "faulthandler", str(SWEEP), stub, str(answers)],
                cwd=folder, env=ENVIRONMENT, stdin=subprocess.DEVNULL,
                stdout=subprocess.DEVNULL, stderr=err, timeout=90)
            returncode = run.returncode
        except subprocess.TimeoutExpired:
            returncode = "hang"
    lines = [json.loads(line) for line in answers.read_text().splitlines()]
    last_started = [line for line in lines if line[0] == "calling"][-1:]
    assert returncode == 0 and lines[-1][0] == "done", \
        (returncode, last_started, stderr.read_text(errors="replace")[-3000:])
    return lines


@pytest.mark.parametrize("stub", STUBS)
def test_every_callable_answers_hostile_arguments_as_python_code_would(tmp_path, stub):
    lines = sweep_in_own_process(stub, tmp_path)
    by_kind = {}
    for kind, *rest in lines:
        by_kind.setdefault(kind, []).append(rest)
    assert by_kind.get("leak", []) == []
    assert {call for call, in by_kind.get("slow", [])} <= ENDLESS_BY_REQUEST
    assert {name for name, _ in by_kind.get("no instance", [])} <= NO_INSTANCE
