"""Logging set-up of the library: a log file under the log folder and the console."""

from orvcore._orvcore import QEXLogging

__all__ = ["QEXLogging"]
