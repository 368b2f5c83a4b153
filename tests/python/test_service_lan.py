"""The facade over the real communication service, on a private test LAN (lan_netns.py): the
scan reaches only the simulators placed in the test's own network namespaces."""

import json
import sys

from lan_netns import SIM

SN = "QA-SIM-007"
STATUS = "11,12,13,14,21,22,23,24,73,0,3300,120,396,1800,50,90"


def test_facade_scans_and_initialises_the_simulated_instrument(private_lan, tmp_path):
    lan = private_lan()
    lan.start("discovery_responder.py", "--reply", SN + ",{ip},5")
    lan.start_instrument({"IDN?": SN, "STAT:OPER?": STATUS})

    done = lan.run_scanning([sys.executable, str(SIM / "facade_scan_job.py"), str(tmp_path), "5"],
                            capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    out = json.loads(done.stdout.strip().splitlines()[-1])

    assert out["scan"] == {"code": "OK", "msg": None, "data": [f"{SN},10.77.0.2,5"]}
    assert out["table"] == {SN: ["10.77.0.2", 5, False]}
    assert out["init"] == {"code": "OK", "msg": None, "data": None}
    assert out["identity"]["code"] == "OK" and out["identity"]["data"].strip() == SN
    assert out["deinit"]["code"] == "OK"
    assert (tmp_path / "orv_core_log" / "orv_core.log").is_file()
