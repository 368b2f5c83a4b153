"""Logging set-up of the library: a rotating log file under the log folder and the console."""

from orvcore._orvcore import LogFileHandler, QEXLogging

__all__ = ["LogFileHandler", "QEXLogging"]
