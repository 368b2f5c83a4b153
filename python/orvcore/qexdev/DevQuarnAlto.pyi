from typing import Any

from orvcore.qexdev.DevQuarn import Quarn as Quarn
from orvcore.qexdev.device import QEXDevType as QEXDevType

class QuarnAlto(Quarn):
    """Driver of the four-board beamformer.

    Four boards with one IC of four channels each, all on one control chain.
    """
    def __init__(self, *parent: Any) -> None: ...

class QuarnAlto26A(QuarnAlto):
    """QuarnAlto for the 26 GHz band.

    Starts at 26 GHz with the default TC steps [8, 6, 2, 11] (TXC, TXQ, RXC, RXQ) on every IC.
    """

class QuarnAlto28A(QuarnAlto):
    """QuarnAlto for the 28 GHz band.

    Starts at 28 GHz with the default TC steps [8, 6, 2, 11] (TXC, TXQ, RXC, RXQ) on every IC.
    """

class QuarnAlto39A(QuarnAlto):
    """QuarnAlto for the 39 GHz band.

    Starts at 39 GHz with the default TC steps [9, 20, 6, 23] (TXC, TXQ, RXC, RXQ) on every IC.
    """
