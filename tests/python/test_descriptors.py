"""No descriptor of the library reaches a program the process starts: every one is
close-on-exec while each facility runs and after all have run, and a program the library
starts itself (the firewall probe's tool) gets only its standard streams, as subprocess gives
a program. The facilities run in a job of their own inside a private LAN (the scan
broadcasts); see tests/sim/descriptors_job.py. What the library marks is its own: a
descriptor the host makes inheritable meanwhile stays so."""

import json
import os
import sys
import threading
from pathlib import Path

from orvcore.db.QEXDBQueryer import DBQueryer
from table_db import TableDbFake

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


def test_a_descriptor_the_host_makes_inheritable_during_requests_stays_inheritable(monkeypatch):
    """A host hands a file or a pipe to a program it starts (os.dup2, os.set_inheritable)
    while another thread asks the table database: the library marks only what curl made."""
    with TableDbFake() as fake:
        monkeypatch.setenv("MONGO_DB_API_URL", fake.base_url)
        done = threading.Event()

        def ask():
            while not done.is_set():
                DBQueryer("calibration").queryDB({})

        askers = [threading.Thread(target=ask) for _ in range(2)]
        for asker in askers:
            asker.start()
        marked = []
        try:
            for _ in range(100):
                kept = [os.open(os.devnull, os.O_RDONLY), *os.pipe()]
                for fd in kept:
                    os.set_inheritable(fd, True)
                threading.Event().wait(0.002)  # requests run meanwhile
                marked += [fd for fd in kept if not os.get_inheritable(fd)]
                for fd in kept:
                    os.close(fd)
        finally:
            done.set()
            for asker in askers:
                asker.join()
    assert marked == []
