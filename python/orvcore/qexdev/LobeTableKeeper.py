"""In-memory fast-beam tables and the dual-polarisation beamformer's preset."""

from orvcore._orvcore import LobeTableKeeper, QuarnCoraLobeTableKeeper

__all__ = ["LobeTableKeeper", "QuarnCoraLobeTableKeeper"]
