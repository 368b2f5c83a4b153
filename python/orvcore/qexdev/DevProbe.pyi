from typing import Any, Callable

from orvcore.QEXUtils import RetType
from orvcore.qexdev.device import Device

def disable_methods(*method_names: str) -> Callable[[type], type]:
    """Class decorator switching the named operations off.

    Each named operation of the decorated class is replaced by a stub that ignores its arguments
    and returns ERROR_NOT_SUPPORT "<name> is not supported in <class>".

    Args:
        *method_names: the operation names (text); no keyword arguments.
    Returns:
        The decorator; applied to a class it returns that class.
    """

class Probe(Device):
    """A small instrument with a level, a text label and a counter.

    Args:
        sn: Serial number.
        address: The instrument's address.
        devtype: Device type.
        connection: The link to the instrument.
        devinterface: DevInterface, or None. Default None.
    """
    def setLevel(self, level: Any, apply_sending: Any = True) -> RetType:
        """Sets the level ("SET_LEVEL").

        Args:
            level: The level, a number.
            apply_sending: False queues the line on a web connection. Default True.

        Returns:
            RetType: OK without data; ERROR_CMD "Set level refused: ..." when the instrument refuses.

        Raises:
            TypeError: level is not a number.
        """
    def getLevel(self) -> RetType:
        """Reads the level ("QUERY_LEVEL").

        Returns:
            RetType: RetData is the level, a float. A failed query comes back unchanged.
        """
    def setLabel(self, label: Any) -> RetType:
        """Sets the text label ("SET_LABEL").

        Args:
            label: The label text.

        Returns:
            RetType: OK without data; ERROR_CMD "Set label refused: ..." when the instrument refuses.

        Raises:
            TypeError: label is not text.
        """
    def getLabel(self) -> RetType:
        """Reads the text label ("QUERY_LABEL").

        Returns:
            RetType: RetData is the label text. A failed query comes back unchanged.
        """
    def getCount(self) -> RetType:
        """Reads the counter ("QUERY_COUNT").

        Returns:
            RetType: RetData is the count, an integer. A failed query comes back unchanged.
        """

class ProbeLite(Probe):
    """A Probe without a label: setLabel is not supported."""
