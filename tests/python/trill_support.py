"""What the dual-polarisation tests share: the lines a simulated module received since a test
last looked."""


def commands(sim):
    """The lines the module received since the test last called `forget`."""
    return [c.decode().rstrip("\r\n") for c in sim.received[getattr(sim, "seen", 0):]]


def forget(sim):
    sim.seen = len(sim.received)
