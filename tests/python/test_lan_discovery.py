"""LAN discovery on a private test LAN: every scan here runs inside network namespaces the test
creates (see lan_netns.py) and reaches only the simulators placed there."""

import json
import re

import pytest


SN = "QA-SIM-001"
STATUS = "11,12,13,14,21,22,23,24,73,0,3300,120,396,1800,50,90"
PROBE = "IP? \n\r".encode().hex()


def probes(path):
    return [json.loads(line) for line in path.read_text().splitlines()] if path.exists() else []


def logged(out, level):
    return [msg for lvl, msg in out["logs"] if lvl == level]


def test_service_finds_connects_and_reads_status(private_lan, tmp_path):
    lan = private_lan()
    seen = tmp_path / "probes.jsonl"
    lan.start("discovery_responder.py", "--reply", SN + ",{ip},5", "--probes", str(seen))
    lan.start_instrument({"IDN?": SN, "STAT:OPER?": STATUS})

    out = lan.run_job(scanner="service", mode="SCAN_NORMAL", connect=True)

    assert out["scan"] == {"code": "OK", "msg": None, "data": [f"{SN},10.77.0.2,5"]}
    assert probes(seen) == [{"sender": "10.77.0.1", "port": 7025, "payload": PROBE}]
    assert out["interface"] == "LAN"
    assert out["connect"]["code"] == "OK"
    assert out["identity"]["data"].strip() == SN
    assert out["status"]["data"] == {
        "pdet": {"horizon": [11, 12, 13, 14], "vertical": [21, 22, 23, 24]},
        "temperature": 80.84,
        "power": {"vddPa": {"V": 3300, "I": 120, "P": 396},
                  "vdd1v8": {"V": 1800, "I": 50, "P": 90}},
    }
    assert out["state"]["data"] is True
    assert "[10.77.0.1] Recv info from: 10.77.0.2" in logged(out, "INFO")


@pytest.mark.parametrize("mode, window", [("SCAN_NORMAL", 2.0), ("SCAN_FAST", 0.5)])
def test_listening_window_without_replies(private_lan, mode, window):
    lan = private_lan()
    lan.start("discovery_responder.py")  # hears the probe, answers nothing

    out = lan.run_job(scanner="service", mode=mode)

    assert out["scan"] == {"code": "ERROR_SCAN", "msg": "Can not found any device", "data": []}
    assert window - 0.05 <= out["elapsed"] < window + 1.0  # upper bound: slack for a busy host
    debug = logged(out, "DEBUG")
    last = round(window / 0.1) - 1
    assert f"[10.77.0.1] UDP Timeout at the count: {last:2d}" in debug
    assert "[10.77.0.1] Found nothing" in debug


def test_ctrl_c_ends_a_scan_and_the_next_scan_runs(private_lan):
    lan = private_lan()
    lan.start("discovery_responder.py", "--reply", SN + ",{ip},5")

    out = lan.run_job(scanner="lan", mode="SCAN_NORMAL", interrupt_after=0.5)

    assert out["interrupted_in"] is not None and out["interrupted_in"] < 1.0  # window: 2 s
    assert out["scan"]["code"] == "OK" and out["scan"]["data"] == [f"{SN},10.77.0.2,5"]


def test_down_interface_keeps_its_port_and_is_reported(private_lan, tmp_path):
    lan = private_lan(subnets=2, down=[0])
    seen = tmp_path / "probes.jsonl"
    lan.start("discovery_responder.py", "--probes", str(seen))

    out = lan.run_job(scanner="lan", mode="SCAN_FAST", rescan=True)

    assert out["scan"] == {"code": "OK", "msg": "Down interfaces: ['10.77.0.1']", "data": []}
    # The down address holds position 0, so the up one binds 7026.
    assert {(p["sender"], p["port"]) for p in probes(seen)} == {("10.77.1.1", 7026)}
    assert out["data_is_queue"] and out["rescan_same_list"]
    assert out["skip_mode"] == "IndexError: list index out of range"


def test_refused_scan_mode_still_empties_the_last_scans_lines(private_lan):
    lan = private_lan()
    lan.start("discovery_responder.py", "--reply", "QA-1,{ip},5")

    out = lan.run_job(scanner="lan", mode="SCAN_FAST")

    assert out["lines_before_skip"] == ["QA-1,10.77.0.2,5"]
    assert out["skip_mode"] == "IndexError: list index out of range"
    assert out["lines_after_skip"] == []


def test_reply_naming_another_host_is_dropped(private_lan):
    lan = private_lan()
    lan.start("discovery_responder.py", "--reply", "GOOD-1,{ip},5",
              "--reply", "EVIL-1,10.77.0.99,5")

    out = lan.run_job(scanner="service", mode="SCAN_FAST")

    assert out["scan"]["data"] == ["GOOD-1,10.77.0.2,5"]
    assert logged(out, "WARNING") == [
        "[10.77.0.1] Skipped 1 reply from 10.77.0.2 (naming another address: 1), the first: "
        "'EVIL-1,10.77.0.99,5'"]


def test_interfaces_are_scanned_in_parallel(private_lan, tmp_path):
    lan = private_lan(subnets=4)
    seen = tmp_path / "probes.jsonl"
    lan.start("discovery_responder.py", "--reply", "QA-{ip},{ip},5", "--probes", str(seen))

    out = lan.run_job(scanner="service", mode="SCAN_FAST")

    assert sorted(out["scan"]["data"]) == [f"QA-10.77.{k}.2,10.77.{k}.2,5" for k in range(4)]
    assert sorted((p["sender"], p["port"]) for p in probes(seen)) == [
        (f"10.77.{k}.1", 7025 + k) for k in range(4)]
    # One fast window (0.5 s) for all four; one after the other would take 2 s.
    assert out["elapsed"] < 1.6


def test_datagrams_that_are_no_text_are_skipped_and_listening_goes_on(private_lan):
    lan = private_lan()
    long = SN + "-2,{ip},5," + "é" * 130  # the read of 256 bytes ends inside an é
    lan.start("discovery_responder.py", "--raw-reply", "ff", "--reply", SN + ",{ip},5",
              "--raw-reply", "eda080", "--reply", long, "--reply", "QA-2,{ip},5")

    out = lan.run_job(scanner="service", mode="SCAN_FAST")

    cut = long.format(ip="10.77.0.2").encode()[:256]
    assert out["scan"] == {"code": "OK", "msg": None,
                           "data": [f"{SN},10.77.0.2,5", cut[:-1].decode(), "QA-2,10.77.0.2,5"]}
    assert logged(out, "WARNING") == [
        "[10.77.0.1] Skipped 2 replies from 10.77.0.2 (not UTF-8: 2), the first: b'\\xff'"]
    assert logged(out, "ERROR") == []


@pytest.mark.parametrize("mode", ["SCAN_FAST", "SCAN_NORMAL"])
def test_every_instrument_answering_at_once_is_listed(private_lan, mode):
    lan = private_lan()
    replies = [f"QA-{n:02d},{{ip}},5" for n in range(30)]
    lan.start("discovery_responder.py", *(arg for line in replies for arg in ("--reply", line)))

    out = lan.run_job(scanner="service", mode=mode)

    assert out["scan"] == {"code": "OK", "msg": None,
                           "data": [line.format(ip="10.77.0.2") for line in replies]}


def test_junk_before_the_reply_does_not_end_the_window(private_lan):
    lan = private_lan()
    lan.start("discovery_responder.py", "--junk", "10000", "--reply", SN + ",{ip},5")

    out = lan.run_job(scanner="service", mode="SCAN_NORMAL")

    assert out["scan"]["data"] == [f"{SN},10.77.0.2,5"]
    assert out["elapsed"] >= 1.95  # the window's time, not its number of receives
    assert len(logged(out, "WARNING")) == 1  # one line for the sender, not one per datagram


def test_a_flooding_neighbour_does_not_hide_the_instrument(private_lan):
    lan = private_lan()
    lan.add_instrument_address("10.77.0.3")
    lan.start("discovery_responder.py", "--source", "10.77.0.3", "--junk", "10000",
              "--junk-line", "NB-{n},{ip},5")
    # Late in the window, once the flood has been sent and read.
    lan.start("discovery_responder.py", "--delay", "1.2", "--reply", SN + ",{ip},5")

    out = lan.run_job(scanner="service", mode="SCAN_NORMAL")

    data = out["scan"]["data"]
    assert f"{SN},10.77.0.2,5" in data
    assert [line for line in data if line.startswith("NB-")] == [
        f"NB-{n},10.77.0.3,5" for n in range(64)]
    # One line tells the rest. What the kernel dropped under the flood is not counted, but
    # never the first few hundred: the socket's buffer holds them.
    (warning,) = logged(out, "WARNING")
    match = re.fullmatch(r"\[10\.77\.0\.1\] Skipped (\d+) replies from 10\.77\.0\.3 "
                         r"\(over 64 from one sender: \1\), the first: 'NB-64,10\.77\.0\.3,5'",
                         warning)
    assert match and int(match[1]) >= 200, warning
    assert out["elapsed"] >= 1.95


# Hosts answering late in the window, as (last byte of the address, lines it answers with).
LATE_HOSTS = {
    "five instruments, one line each": [(30 + k, 1) for k in range(5)],
    "a host answering for three instruments": [(30, 3)],
}


@pytest.mark.parametrize("late", LATE_HOSTS.values(), ids=LATE_HOSTS.keys())
def test_chatting_neighbours_do_not_crowd_out_instruments_answering_late(private_lan, late):
    lan = private_lan()
    neighbours = lan.add_hosts(100, 20)
    # Each neighbour alone stays within its bound of kept lines; together they send more than
    # an address keeps in all before the instruments answer.
    lan.start("chatting_neighbours.py", "--target", "10.77.0.1:7025", "--rate", "60",
              *(arg for host in neighbours for arg in ("--source", host)))
    expected = []
    for k, (last, count) in enumerate(late):
        (host,) = lan.add_hosts(last, 1)
        replies = [f"LATE-{k}-{n},{{ip}},5" for n in range(count)]
        lan.start("discovery_responder.py", "--source", host, "--delay", f"{1.0 + 0.2 * k:.1f}",
                  *(arg for line in replies for arg in ("--reply", line)))
        expected += [line.format(ip=host) for line in replies]

    out = lan.run_job(scanner="lan", mode="SCAN_NORMAL")

    assert out["scan"]["code"] == "OK"
    lines = out["lines_before_skip"]
    assert [line for line in lines if line.startswith("LATE-")] == expected
    assert len(lines) == 1000  # the neighbours' lines fill the rest


def test_two_scans_at_once_each_list_every_instrument(private_lan):
    lan = private_lan()
    expected = lan.start_twelve_instruments()

    out = lan.run_job(scanner="two_services", mode="SCAN_FAST")

    for scan in out["scans"]:
        assert scan["code"] == "OK"
        assert sorted(scan["data"]) == expected


def test_scans_of_separate_processes_each_list_every_instrument_once(private_lan):
    lan = private_lan()
    expected = lan.start_twelve_instruments()

    outs = lan.run_jobs_at_once([{"scanner": "rounds", "mode": "SCAN_FAST", "rounds": 3}] * 2)

    for out in outs:
        for scan in out["scans"]:
            assert scan["code"] == "OK"
            assert sorted(scan["data"]) == expected


# The child has copies of what the parent had open in the middle of its scan; none of them may
# share the ports with the scans after it, its own or the parent's.
def test_a_child_forked_during_a_scan_lists_every_instrument_too(private_lan):
    lan = private_lan()
    expected = lan.start_twelve_instruments()

    out = lan.run_job(scanner="fork_during_scan", mode="SCAN_FAST", fork_after=0.2)

    for scan in (out["parent"], out["child"]):
        assert scan["code"] == "OK"
        assert sorted(scan["data"]) == expected
