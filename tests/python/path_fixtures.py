"""The paths a link test runs over: loopback, or a delayed path between two network namespaces
made for the test (tests/sim/delayed_path.py). A test takes the `link_path` fixture
indirectly:

    @pytest.mark.parametrize("link_path", ["loopback", "LAN"], indirect=True)
    def test_x(link_path):
        sim = link_path.serve(lambda host: TcpInstrument(dialogue, host=host))
        with link_path.client_side():
            link = _TCPConn(sim.host, sim.port)

Each delayed path is made once per test module and torn down after it."""

import contextlib
import os

import pytest

from delayed_path import INSTRUMENT_ADDRESS, DelayedPath
from netns_guard import ENV, netns_id
from private_lan import NamespaceError

# Seconds each way: a LAN as a bridged instrument sees it, and a remote lab behind a VPN.
DELAYS = {"loopback": None, "LAN": 0.0005, "far LAN": 0.03}


class LinkPath:
    def __init__(self, name, delayed=None):
        self.name = name
        self._delayed = delayed
        self._served = contextlib.ExitStack()

    @property
    def delayed(self):
        return self._delayed is not None

    def serve(self, make):
        """make(host) builds an instrument for `host` (None: a loopback address of its own);
        it is started on this path's instrument side and stopped when the test ends."""
        if not self._delayed:
            return self._served.enter_context(make(None))
        with self._delayed.instrument_side():
            instrument = make(INSTRUMENT_ADDRESS)  # its listening socket lives there
        return self._served.enter_context(instrument)

    def client_side(self):
        """The sockets the calling thread makes meanwhile reach the instrument by this path."""
        return self._delayed.client_side() if self._delayed else contextlib.nullcontext()

    def close(self):
        self._served.close()


@pytest.fixture(scope="module")
def delayed_paths():
    made = {}

    def get(delay):
        if delay not in made:
            try:
                made[delay] = DelayedPath(delay)
            except NamespaceError as err:
                pytest.skip(f"network namespaces are not available here: {err}")
        return made[delay]

    yield get
    for path in made.values():
        path.close()


@pytest.fixture
def link_path(request, delayed_paths, monkeypatch):
    name = request.param
    delay = DELAYS[name]
    if delay is not None and ENV not in os.environ:
        # The simulators serve an address other than loopback only where they can tell they
        # are in a namespace the test made: this process's own is the one to compare with.
        monkeypatch.setenv(ENV, netns_id())
    link_path = LinkPath(name, delayed_paths(delay) if delay is not None else None)
    yield link_path
    link_path.close()
