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

    def add_hosts(self, first, count):
        """Hosts 10.77.0.<first>... on the instrument side; returns their addresses."""
        hosts = [f"10.77.0.{first + n}" for n in range(count)]
        for host in hosts:
            self.add_instrument_address(host)
        return hosts

    def start_twelve_instruments(self, lifetime=60.0):
        """Twelve instruments answer each probe for `lifetime` seconds, each from an address
        of its own; returns their scan lines, sorted."""
        instruments = ["10.77.0.2"] + self.add_hosts(40, 11)
        self.start("discovery_responder.py", "--reply", "QA-{ip},{ip},5",
                   "--lifetime", str(lifetime),
                   *(arg for host in instruments for arg in ("--source", host)))
        return sorted(f"QA-{host},{host},5" for host in instruments)

    def run_job(self, **job):
        """Runs tests/sim/lan_scan_job.py on the scanning side and returns its outcome."""
        done = self.run_scanning([sys.executable, str(SIM / "lan_scan_job.py"), json.dumps(job)],
                                 capture_output=True, text=True)
        assert done.returncode == 0, done.stderr
        return json.loads(done.stdout.strip().splitlines()[-1])

    def start_jobs_at_once(self, jobs, wrap=(), lead=1.0):
        """Starts each job in a process of its own on the scanning side, all beginning `lead`
        seconds on (a job's "delay" later); `wrap` goes before the interpreter's command line.
        Returns the processes."""
        start_at = time.monotonic() + lead
        return [self.start_scanning([*wrap, sys.executable, str(SIM / "lan_scan_job.py"),
                                     json.dumps({**job, "start_at": start_at})],
                                    stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
                for job in jobs]

    def run_jobs_at_once(self, jobs, timeout=60, wrap=()):
        """Runs each job in a process of its own on the scanning side, all beginning at one
        moment; returns their outcomes in order."""
        procs = self.start_jobs_at_once(jobs, wrap)
        return [self.outcome(proc, timeout) for proc in procs]

    @staticmethod
    def outcome(proc, timeout=60):
        """What a job started by start_jobs_at_once printed, once it ended."""
        try:
            stdout, stderr = proc.communicate(timeout=timeout)
        finally:
            proc.kill()
        assert proc.returncode == 0, stderr
        return json.loads(stdout.strip().splitlines()[-1])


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
