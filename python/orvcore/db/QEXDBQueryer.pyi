from typing import Any

from orvcore import _pybind11_type

__all__ = ["DBQueryer"]

class DBQueryer(metaclass=_pybind11_type):
    def __init__(self, table_name: Any) -> None: ...
    def queryDB(self, payload: Any, queryCmd: str = "getData") -> Any: ...
    def uploadDB(self, payload: Any) -> None: ...
