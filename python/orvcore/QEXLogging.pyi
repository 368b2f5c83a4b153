from orvcore import _pybind11_type

__all__ = ["QEXLogging"]

class QEXLogging(metaclass=_pybind11_type):
    """The library's logging set-up.

    Every service construction applies it: the log file "orv_core.log" under the log folder
    (DEBUG and up, rotated by size) and the console (INFO and up), on the root logger, so every
    named logger of the library (`library_loggers`) reaches both, and so do the host's own
    warnings. The library's loggers are opened at DEBUG; the root logger's level is left as it is.

    Class attributes read by each `applyLogger()`: `max_bytes` (the size at which the log file
    is rotated, 50 MiB) and `backup_count` (how many rotated files are kept: "orv_core.log.1"
    to "orv_core.log.5"); either set to 0 stops rotation.
    """
    def __init__(self) -> None: ...
    def applyLogger(self) -> None:
        """Installs the file and console handlers on the root logger and sets the library's loggers
        to DEBUG.

        Replaces the handlers an earlier call installed, so repeated calls do not repeat records.
        The log file is "orv_core.log" in the current log folder, written by a `LogFileHandler` (a
        `logging.handlers.RotatingFileHandler`).
        """
