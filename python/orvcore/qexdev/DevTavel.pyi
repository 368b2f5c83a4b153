from typing import Any, Callable

from orvcore.QEXPublic import RetCode as RetCode
from orvcore.QEXUtils import RetType as RetType
from orvcore.qexdev.DevQuarn import Quarn as Quarn
from orvcore.qexdev.DevQuarn import TCField as TCField
from orvcore.qexdev.device import QEXDevType as QEXDevType

TAVEL_DISABLED_METHODS: tuple[str, ...]

def disable_methods(*method_names: str) -> Callable[[type], type]:
    """Class decorator switching the named operations off.

    Each named operation of the decorated class is replaced by a stub that ignores its arguments
    and returns ERROR_NOT_SUPPORT "<name> is not supported in <class>".

    Args:
        *method_names: the operation names (text); no keyword arguments.
    Returns:
        The decorator; applied to a class it returns that class.
    """

class Tavel(Quarn):
    """Driver of the board-level beamformer.

    One board with one IC of four channels, driven through the register-level operations and the
    manual TC setter setTCConfig(); a frequency change does not load beam tables.
    """
    def __init__(self, *parent: Any) -> None: ...
    def setTCConfig(self, config: list[Any], board: int = 1) -> RetType:
        """Set the four TC steps of one board by hand.

        Meant for use while the device's dynamic TC is off; it is not checked.

        Args:
            config: list [TXC, TXQ, RXC, RXQ] of integer steps 0 to 31.
            board: board number from 1. Default 1.
        Returns:
            RetType: OK when the device replied 0. ERROR_BF_TC for a wrong list (nothing stored or
            sent) or a refused line (the steps stay stored).
        """
    @classmethod
    def get_disabled_methods(cls) -> tuple[str, ...]:
        """The operations this class switches off.

        Returns:
            tuple: the names in TAVEL_DISABLED_METHODS, read at call time.
        """
    @classmethod
    def is_method_disabled(cls, method_name: str) -> bool:
        """Whether this class switches an operation off.

        Args:
            method_name: the operation's name (text).
        Returns:
            bool: true when the name is in TAVEL_DISABLED_METHODS.
        """

class Tavel28A(Tavel):
    """Tavel for the 28 GHz band.

    Starts at 28 GHz with the default TC steps [8, 6, 2, 11] (TXC, TXQ, RXC, RXQ) on every IC.
    """

class Tavel26A(Tavel):
    """Tavel for the 26 GHz band.

    Starts at 26 GHz with the default TC steps [8, 6, 2, 11] (TXC, TXQ, RXC, RXQ) on every IC.
    """

class Tavel39A(Tavel):
    """Tavel for the 39 GHz band.

    Starts at 39 GHz with the default TC steps [9, 20, 6, 23] (TXC, TXQ, RXC, RXQ) on every IC.
    """
