"""Scans take turns at the scan ports with every scan of their network namespace, first come
first served, as deployed programs run them: beside processes with their own /run and /tmp,
several looping at once, from signal handlers, and beside a holder that stops. Every scan here
runs inside network namespaces the test creates (lan_netns.py)."""

import re
import signal
import time

import pytest

TURN_WAIT = 10.0  # the longest one turn may last while another scan waits


def assert_complete(scans, expected):
    for scan in scans:
        assert scan["code"] == "OK", scan["msg"]
        assert sorted(scan["data"]) == expected  # every instrument, none twice


def lan_scan(out):
    """The first scan of a "lan" job, with the lines it found (its RetData is the scanner's
    queue, which the job's later scans empty)."""
    return {**out["scan"], "data": out["lines_before_skip"]}


# Containers and services with private mounts share the host's network, and so its ports.
def test_processes_with_their_own_run_and_tmp_take_turns(private_lan):
    lan = private_lan()
    expected = lan.start_twelve_instruments()
    own_run_and_tmp = ["unshare", "--mount", "sh", "-c",
                       'mount -t tmpfs none /run && mount -t tmpfs none /tmp && exec "$0" "$@"']

    outs = lan.run_jobs_at_once([{"scanner": "rounds", "mode": "SCAN_FAST", "rounds": 3}] * 2,
                                wrap=own_run_and_tmp)

    for out in outs:
        assert_complete(out["scans"], expected)


def test_five_processes_scanning_in_loops_each_wait_for_the_scans_ahead_only(private_lan):
    lan = private_lan()
    expected = lan.start_twelve_instruments()

    outs = lan.run_jobs_at_once([{"scanner": "rounds", "mode": "SCAN_FAST", "rounds": 4}] * 5,
                                timeout=120)

    for out in outs:
        assert_complete(out["scans"], expected)
        # Four scans of 0.5 s at most are ahead of any one: far from the bound of one turn.
        assert max(scan["elapsed"] for scan in out["scans"]) < TURN_WAIT / 2


def test_a_signal_handler_scans_during_a_scan(private_lan):
    lan = private_lan()
    expected = lan.start_twelve_instruments()

    out = lan.run_job(scanner="rescan_in_handler", mode="SCAN_FAST", signal_after=0.2)

    assert_complete([out["outer"], out["inner"]], expected)
    assert out["inner"]["elapsed"] < 3


@pytest.mark.parametrize("shared_service", [False, True], ids=["own service", "shared service"])
@pytest.mark.parametrize("signal_after", [0.3, 1.0, 1.7])
def test_a_sigterm_handler_joins_a_thread_scanning_beside(private_lan, signal_after,
                                                         shared_service):
    lan = private_lan()
    expected = lan.start_twelve_instruments()

    out = lan.run_job(scanner="term_joins_scanner", mode="SCAN_FAST", signal_after=signal_after,
                      shared_service=shared_service)

    assert out["ended"]
    assert_complete(out["worker"] + out["main"], expected)


def test_a_stopped_holder_fails_the_scan_waiting_behind_it_and_is_named(private_lan):
    lan = private_lan()
    expected = lan.start_twelve_instruments()
    lead = 3.0
    holder, waiter = lan.start_jobs_at_once(
        [{"scanner": "lan", "mode": "SCAN_NORMAL"},
         {"scanner": "lan", "mode": "SCAN_FAST", "delay": 0.5}], lead=lead)
    try:
        time.sleep(lead + 0.3)
        holder.send_signal(signal.SIGSTOP)
        waited = lan.outcome(waiter, timeout=30)
    finally:
        holder.send_signal(signal.SIGCONT)

    assert waited["scan"]["code"] == "ERROR_SOCKET"
    assert re.fullmatch(rf"LAN scan ports busy: process {holder.pid} \(.+\) has kept them "
                        rf"over 10 s", waited["scan"]["msg"])
    assert TURN_WAIT - 0.5 < waited["elapsed"] < TURN_WAIT + 3
    # Continued, the holder ends its scan (its window is long over) and lets the turn go.
    assert lan.outcome(holder)["scan"]["code"] == "OK"
    assert_complete([lan_scan(lan.run_job(scanner="lan", mode="SCAN_FAST"))], expected)


def test_ctrl_c_ends_a_wait_for_the_turn_and_the_next_scan_runs(private_lan):
    lan = private_lan()
    expected = lan.start_twelve_instruments()

    holder, waiter = lan.run_jobs_at_once(
        [{"scanner": "lan", "mode": "SCAN_NORMAL"},
         {"interrupt_after": 0.5, "mode": "SCAN_NORMAL", "delay": 0.3}])

    assert waiter["interrupted_in"] is not None and waiter["interrupted_in"] < 0.5
    assert_complete([lan_scan(holder), waiter["scan"]], expected)
