from orvcore import _pybind11_type

__all__ = ["QEXLogging"]

class QEXLogging(metaclass=_pybind11_type):
    def __init__(self) -> None: ...
    def applyLogger(self) -> None: ...
