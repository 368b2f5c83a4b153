"""HTTP client of one table of the remote table database."""

from orvcore._orvcore import DBQueryer

__all__ = ["DBQueryer"]
