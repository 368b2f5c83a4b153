"""A stand-in for the plotting library: only its presence is ever asked for."""
