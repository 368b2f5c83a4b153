"""pytest side of the private test LAN (tests/sim/private_lan.py): a fixture that makes
them, skips where namespaces cannot be made, and tears every one down after the test."""

import json
import subprocess
import sys
import time
from pathlib import Path

import pytest

from private_lan import NamespaceError, PrivateLan

SIM = Path(__file__).resolve().parent.parent / "sim"


class ScanLan(PrivateLan):

    def run_job(self, **job):
        """Runs tests/sim/lan_scan_job.py on the scanning side and returns its outcome."""
        done = self.run_scanning([sys.executable, str(SIM / "lan_scan_job.py"), json.dumps(job)],
                                 capture_output=True, text=True)
        assert done.returncode == 0, done.stderr
        return json.loads(done.stdout.strip().splitlines()[-1])

    def run_jobs_at_once(self, jobs, timeout=60):
        """Runs each job in a process of its own on the scanning side, all beginning at one
        moment; returns their outcomes in order."""
        start_at = time.monotonic() + 1.0
        procs = [self.start_scanning([sys.executable, str(SIM / "lan_scan_job.py"),
                                      json.dumps({**job, "start_at": start_at})],
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
                 for job in jobs]
        outcomes = []
        for proc in procs:
            try:
                stdout, stderr = proc.communicate(timeout=timeout)
            finally:
                proc.kill()
            assert proc.returncode == 0, stderr
            outcomes.append(json.loads(stdout.strip().splitlines()[-1]))
        return outcomes


@pytest.fixture
def private_lan():
    """Factory for private test LANs: private_lan(subnets=1, down=())."""
    made = []

    def make(subnets=1, down=()):
        try:
            lan = ScanLan(subnets, down)
        except NamespaceError as err:
            pytest.skip(f"network namespaces are not available here: {err}")
        made.append(lan)
        return lan

    yield make
    for lan in made:
        lan.close()
