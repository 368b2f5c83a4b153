"""Records a link makes while it holds its lock reach Python's handlers once it lets go, as plain
Python's records would: stamped when made, a handler's own library call handing its records
over before it returns (so that a guard in the handler sees them), and a Ctrl-C in a handler
ending the hand-over at once. Each shape runs in a process of its own with a time limit
(held_records.py holds the shapes), since the faults they catch loop or wait for good."""

import json

import pytest

from forking_hosts import run_script

CHILD = """
import json, sys
import held_records
print(json.dumps(getattr(held_records, sys.argv[1])(*json.loads(sys.argv[2]))))
"""

STAMPED = {
    "answered": "ERROR_SEND_CMD_TIMEOUT",
    "send made at the start": True,
    "filed at the start": True,
    "send before the other thread's": True,
    "held until the query ended": True,
    "msecs and relativeCreated follow created": True,
    "this thread and process": True,
    "asctime from created": True,
}

# Plain Python: each of the query's three errors (one an attempt) reaches the handler, whose
# own read fails with three errors of its own, each reaching it inside that read, where its
# guard turns it away: 3 + 3 * 3 calls.
GUARDED = {"answered": "ERROR_SEND_CMD_TIMEOUT", "handler calls": 12}

SHAPES = [
    ("stamped_beside_another_thread", [], STAMPED),
    *[("guarded_handler_reading_a_failing_instrument", [guard], GUARDED)
      for guard in ("flag", "thread-local", "lock")],
    *[("ctrl_c_in_a_slow_handler", [pressed_in],
       {"raised": True, "within 1 s of the press": True, "the rest counted": True})
      for pressed_in in ("the handler", "the wait")],
]


@pytest.mark.parametrize("shape, args, seen", SHAPES,
                         ids=[f"{s}{'-' if a else ''}{'-'.join(a).replace(' ', '-')}" for s, a, _ in SHAPES])
def test_held_records_reach_handlers_as_plain_pythons_do(tmp_path, shape, args, seen):
    code, out, err = run_script(CHILD, tmp_path, shape, json.dumps(args), timeout=30)
    assert code == 0, (code, err[-3000:])
    assert json.loads(out.splitlines()[-1]) == seen
