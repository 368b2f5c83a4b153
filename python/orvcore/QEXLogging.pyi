from orvcore import _pybind11_type

__all__ = ["QEXLogging"]

class QEXLogging(metaclass=_pybind11_type):
    """The library's logging set-up.

    Every service construction applies it: the log file "orv_core.log" under the log folder
    (DEBUG and up) and the console (INFO and up), on the root logger, so every named logger of
    the library ("ORVCoreService", "Comm", ...) reaches both.
    """
    def __init__(self) -> None: ...
    def applyLogger(self) -> None:
        """Installs the file and console handlers on the root logger.

        Replaces the handlers an earlier call installed, so repeated calls do not repeat records.
        The log file is "orv_core.log" in the current log folder.
        """
