"""Simulated instruments served over TCP on loopback, for the tests that drive a driver
against one."""

import contextlib

import pytest

from tcp_instrument import TcpInstrument


@pytest.fixture
def instrument():
    """Factory: instrument(sim_module, dialogue=None, **prepare) starts a simulated instrument
    serving `dialogue` (by default sim_module.dialogue()) with its values set by
    sim_module.prepare(values, **prepare). Every one started stops when the test ends."""
    with contextlib.ExitStack() as running:
        def start(sim_module, dialogue=None, **prepare):
            sim = running.enter_context(
                TcpInstrument(sim_module.dialogue() if dialogue is None else dialogue))
            sim_module.prepare(sim.values, **prepare)
            return sim

        yield start
