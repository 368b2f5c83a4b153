from typing import Any

from orvcore.QEXPublic import RetCode as RetCode
from orvcore.QEXUtils import RetType as RetType
from orvcore.qexdev.DevQuarn import Quarn as Quarn
from orvcore.qexdev.DevQuarn import TCField as TCField
from orvcore.qexdev.device import QEXDevType as QEXDevType

class Tavel(Quarn):
    def __init__(self, *parent: Any) -> None: ...

class Tavel28A(Tavel): ...

class Tavel26A(Tavel): ...

class Tavel39A(Tavel): ...
