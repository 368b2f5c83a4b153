from typing import Any

from orvcore.qexdev.DevQuarn import Quarn as Quarn
from orvcore.qexdev.device import QEXDevType as QEXDevType

class QuarnBrio(Quarn):
    """Driver of the one-board beamformer: one board with one IC of four channels."""
    def __init__(self, *parent: Any) -> None: ...

class QuarnBrio28A(QuarnBrio):
    """QuarnBrio for the 28 GHz band.

    Starts at 28 GHz with the default TC steps [8, 6, 2, 11] (TXC, TXQ, RXC, RXQ) on every IC.
    """

class QuarnBrio26A(QuarnBrio):
    """QuarnBrio for the 26 GHz band.

    Starts at 26 GHz with the default TC steps [8, 6, 2, 11] (TXC, TXQ, RXC, RXQ) on every IC.
    """

class QuarnBrio39A(QuarnBrio):
    """QuarnBrio for the 39 GHz band.

    Starts at 39 GHz with the default TC steps [9, 20, 6, 23] (TXC, TXQ, RXC, RXQ) on every IC.
    """
