"""No descriptor of the library reaches a program the process starts: every one is
close-on-exec while each facility runs and after all have run, and a program the library
starts itself (the firewall probe's tool) gets only its standard streams, as subprocess gives
a program. The facilities run in a job of their own inside a private LAN (the scan
broadcasts); see tests/sim/descriptors_job.py."""

import json
import sys
from pathlib import Path

SIM = Path(__file__).resolve().parents[1] / "sim"


def test_a_started_program_holds_no_descriptor_of_the_library(private_lan, tmp_path):
    lan = private_lan()
    result = tmp_path / "result.json"
    done = lan.run_scanning([sys.executable, str(SIM / "descriptors_job.py"), str(result)],
                            timeout=120, capture_output=True, text=True, cwd=tmp_path)
    assert done.returncode == 0, done.stderr[-2000:]
    out = json.loads(result.read_text())
    assert out["during"] == {facility: [] for facility in out["during"]}
    assert len(out["during"]) == 9
    assert out["tool"] == [0, 1, 2]
    assert out["inheritable"] == []
