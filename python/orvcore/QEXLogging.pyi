import logging.handlers
from typing import ClassVar

from orvcore import _pybind11_type

__all__ = ["LogFileHandler", "QEXLogging"]

class LogFileHandler(logging.handlers.RotatingFileHandler):
    """The library's log file: a RotatingFileHandler (UTF-8, appending) whose file is written by the library's native writer, which also writes the library's own records while nothing else is configured on their way, and rotates the file between two records."""
    def shouldRollover(self, record: logging.LogRecord) -> int:
        """Whether the record would take the log file to maxBytes, as RotatingFileHandler
        decides, on the file's own size; an empty file is never rotated while backups are
        kept.
        """
    def doRollover(self) -> None:
        """Rotates the log file now: orv_core.log becomes orv_core.log.1, older files move up
        one number and the oldest past backupCount is removed; with backupCount 0 the file
        is only opened again at its path. With a namer or rotator set,
        or rotation methods replaced, RotatingFileHandler's own doRollover does it.
        """

class QEXLogging(metaclass=_pybind11_type):
    """The library's logging set-up.

    Every service construction applies it: the log file "orv_core.log" under the log folder
    (DEBUG and up, rotated by size) and the console (INFO and up), on the root logger, so every
    named logger of the library (`library_loggers`) reaches both, and so do the host's own
    warnings. The library's loggers are opened at DEBUG; the root logger's level is left as it is.

    Class attributes read by each `applyLogger()`: `max_bytes` (the size at which the log file
    is rotated, 50 MiB) and `backup_count` (how many rotated files are kept: "orv_core.log.1"
    to "orv_core.log.5"). `max_bytes` 0 stops rotation; with `backup_count` 0 no rotated file
    is kept, and past `max_bytes` the file is opened again at its path for each record, as
    RotatingFileHandler does (a log file deleted or moved away is made anew).
    """
    max_bytes: ClassVar[int]
    backup_count: ClassVar[int]
    library_loggers: ClassVar[tuple[str, ...]]
    def __init__(self) -> None: ...
    def applyLogger(self) -> None:
        """Installs the file and console handlers on the root logger and sets the library's loggers
        to DEBUG.

        Replaces the handlers an earlier call installed, so repeated calls do not repeat records.
        The log file is "orv_core.log" in the current log folder, written by a `LogFileHandler` (a
        `logging.handlers.RotatingFileHandler`).
        """
