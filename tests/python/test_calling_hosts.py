"""Programs that call back into the service from inside the library's calls into them (a web
host's callback, a driver subclass, a log handler) finish as the same program written in plain
Python does: no lock of the library is held while the program's own code runs. Devices removed
while others call them are removed once, and the host's record and the registry agree. Each
shape runs in a process of its own with a time limit, so a deadlock fails the test instead of
holding it (calling_hosts.py holds the shapes)."""

import json

import pytest

from forking_hosts import run_script

CHILD = """
import json, sys
import calling_hosts
print(json.dumps(getattr(calling_hosts, sys.argv[1])(*json.loads(sys.argv[2]))))
"""

SHAPES = [
    ("web_hosts_reading_each_other", [], [["OK"], 40]),
    ("web_host_on_one_session_worker", [], [["OK"], 40]),
    ("driver_subclasses_reading_each_other", [], [["21000000"], 40]),
    ("handler_waiting_on_a_worker_for_an_operations_error", [], ["ERROR_UD_FREQ", ["21000000"]]),
    ("handler_connecting_on_a_worker", [], ["ERROR_DISCONNECT", ["OK"], "21000000"]),
    ("handler_connecting_itself", [], ["ERROR_DISCONNECT", ["OK"], "21000000"]),
    # The inner scan's record reaches the handler inside that scan, as in plain Python: its
    # answer (None, the scan already seen) comes before the outer call's.
    ("handler_scanning_itself", [], ["ERROR_SCAN", [None, "ERROR_SCAN"]]),
    ("handler_forking_while_records_wait", [False], [0, ["parent", "parent"], True]),
    # The child's records of B's connect (two commands sent and answered) reach its handler.
    ("handler_forking_while_records_wait", [True],
     [0, ["child"] * 4 + ["parent", "parent"], True]),
    ("healthy_beside_unreachable", [], ["OK", True]),
    ("import_hook_waiting_for_another_thread", [], [True]),
] + [
    ("link_asked_about_itself", [kind, on_worker], ["ERROR_COMM_NOT_INIT", [None]])
    for kind in ("TCP", "serial", "USB") for on_worker in (False, True)
] + [
    ("removals_side_by_side", [],
     ["[1, True, [('ERROR_GET_SN', '[DeInit] Can not find sn: S')], []]"]),
    ("removal_outlived_by_a_reconnect", [], ["OK", True, True, "OK", []]),
    ("host_failing_on_disconnect", [], ["host down", [True, "OK"], "OK", False, 2]),
    ("removal_while_a_driver_is_made", [],
     ["ERROR_DISCONNECT", "The host was told S is gone", ["OK"], False, []]),
] + [("lifecycles_at_random", [seed], []) for seed in range(4)]


@pytest.mark.parametrize("shape, args, seen", SHAPES,
                         ids=[f"{s}{'-' if a else ''}{'-'.join(map(str, a))}" for s, a, _ in SHAPES])
def test_a_program_calling_back_into_the_service_finishes(tmp_path, shape, args, seen):
    code, out, err = run_script(CHILD, tmp_path, shape, json.dumps(args), timeout=30)
    assert code == 0, (code, err[-3000:])
    assert json.loads(out.splitlines()[-1]) == seen
