"""A stand-in for the plotting interface: the generator loads it and draws nothing."""
