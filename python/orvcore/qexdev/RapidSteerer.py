"""The fast-beam controller mixin and the pattern-memory write procedure."""

from orvcore._orvcore import RapidSteerer, StartEndEnum, _require_beam_pattern_setup

__all__ = ["RapidSteerer", "StartEndEnum", "_require_beam_pattern_setup"]
