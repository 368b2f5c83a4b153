"""The TCP instrument simulator answers on an address other than loopback only inside a test's
private network namespace: anywhere else it refuses before it binds."""

import re
import subprocess
import sys
from pathlib import Path

import pytest

from netns_guard import ENV, netns_id
from tcp_instrument import TcpInstrument

SIM = Path(__file__).resolve().parents[1] / "sim"


# What the simulator is told of its launcher's namespace: nothing, or its own namespace (it
# was started without a namespace of its own).
LAUNCHERS = {"untold": None, "same namespace": netns_id()}
HOSTS = ["10.77.0.2", "0.0.0.0", "localhost"]


@pytest.fixture(params=LAUNCHERS.values(), ids=LAUNCHERS.keys())
def launcher(request, monkeypatch):
    if request.param is None:
        monkeypatch.delenv(ENV, raising=False)
    else:
        monkeypatch.setenv(ENV, request.param)
    return request.param


@pytest.mark.parametrize("host", HOSTS)
def test_other_addresses_are_refused_outside_a_private_namespace(launcher, host):
    with pytest.raises(ValueError, match=re.escape(f"{host} is no loopback address")):
        TcpInstrument(host=host)


def test_the_program_refuses_before_it_serves(launcher):
    done = subprocess.run(
        [sys.executable, str(SIM / "tcp_instrument.py"), "--host", "10.77.0.2"],
        stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=20)
    assert done.returncode == 2
    assert done.stdout == ""  # never READY
    assert "10.77.0.2 is no loopback address" in done.stderr


def test_loopback_is_served_anywhere(launcher):
    with TcpInstrument(host="127.0.0.1", port=0) as sim:
        assert sim.host == "127.0.0.1"
