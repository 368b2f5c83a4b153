"""orvcore: device control for millimetre-wave instruments."""

from orvcore._orvcore import __version__

__all__ = ["__version__"]
