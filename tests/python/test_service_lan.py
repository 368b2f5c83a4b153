"""The facade over the real communication service, on a private test LAN (lan_netns.py): the
scan reaches only the simulators placed in the test's own network namespaces."""

import json
import sys

from lan_netns import SIM

SN = "QA-SIM-007"
STATUS = "11,12,13,14,21,22,23,24,73,0,3300,120,396,1800,50,90"


def facade_scan(lan, root, *options):
    done = lan.run_scanning(
        [sys.executable, str(SIM / "facade_scan_job.py"), str(root), "5", *options],
        capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    return json.loads(done.stdout.strip().splitlines()[-1])


def test_facade_scans_and_initialises_the_simulated_instrument(private_lan, tmp_path):
    lan = private_lan()
    lan.start("discovery_responder.py", "--reply", SN + ",{ip},5")
    lan.start_instrument({"IDN?": SN, "STAT:OPER?": STATUS})

    out = facade_scan(lan, tmp_path)

    assert out["scan"] == {"code": "OK", "msg": None, "data": [f"{SN},10.77.0.2,5"]}
    assert out["table"] == {SN: ["10.77.0.2", 5, False]}
    assert out["init"] == {"code": "OK", "msg": None, "data": None}
    assert out["identity"]["code"] == "OK" and out["identity"]["data"].strip() == SN
    assert out["deinit"]["code"] == "OK"
    assert (tmp_path / "orv_core_log" / "orv_core.log").is_file()


def test_stray_lines_are_left_out_and_the_instrument_still_initialises(private_lan, tmp_path):
    lan = private_lan()
    lan.start("discovery_responder.py", "--reply", "NO-COMMA", "--reply", "",
              "--reply", SN + ",{ip},5", "--reply", "EVIL-2,{ip},abc")
    lan.start_instrument({"IDN?": SN, "STAT:OPER?": STATUS})

    out = facade_scan(lan, tmp_path)

    assert out["scan"] == {"code": "OK", "msg": None, "data": [f"{SN},10.77.0.2,5"]}
    assert out["table"] == {SN: ["10.77.0.2", 5, False]}
    assert out["init"]["code"] == "OK"
    assert out["warnings"] == ["Invalid scan line, skipped: " + repr(line)
                               for line in ("NO-COMMA", "", "EVIL-2,10.77.0.2,abc")]


def test_a_second_host_with_a_known_serial_number_is_named(private_lan, tmp_path):
    lan = private_lan()
    lan.add_instrument_address("10.77.0.3")
    lan.start("discovery_responder.py", "--reply", SN + ",{ip},5")
    lan.start("discovery_responder.py", "--reply", SN + ",{ip},5", "--source", "10.77.0.3",
              "--delay", "0.2")

    out = facade_scan(lan, tmp_path, "scan-only")

    # The later line wins, as it always has; the log now says so.
    assert out["scan"]["data"] == [f"{SN},10.77.0.2,5", f"{SN},10.77.0.3,5"]
    assert out["table"] == {SN: ["10.77.0.3", 5, False]}
    assert out["warnings"] == [f"Serial number '{SN}' answered from '10.77.0.2' and then from "
                               "'10.77.0.3': the later is kept"]
