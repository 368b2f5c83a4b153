"""The connection interface: abstract, with operations a link class must all define."""

import logging

import pytest

from orvcore.QEXCommService import DevConnection
from orvcore.QEXUtils import RetType, RspType

OPERATIONS = ["closeConnection", "getConnAvailable", "initConnection", "sendCmd",
              "setConnTimeout"]


def make_link_class(defined):
    body = {name: (lambda self, *a, **k: True) for name in defined}
    return type("PartialLink", (DevConnection,), body)


@pytest.mark.parametrize("defined", [[], OPERATIONS[:1], OPERATIONS[1:]])
def test_creating_without_all_operations_is_refused(defined):
    with pytest.raises(TypeError) as err:
        (DevConnection if not defined else make_link_class(defined))()
    missing = [op for op in OPERATIONS if op not in defined]
    assert str(err.value).endswith(
        ("abstract method " if len(missing) == 1 else "abstract methods ") + ", ".join(missing))


def test_complete_subclass_and_the_interface_defaults():
    class Link(DevConnection):
        def initConnection(self):
            return super().initConnection()

        def getConnAvailable(self):
            return super().getConnAvailable()

        def setConnTimeout(self, timeout=None):
            return super().setConnTimeout(timeout)

        def sendCmd(self, cmd, rspType=RspType.RSP_NONE, user_delay=0):
            return super().sendCmd(cmd, rspType, user_delay) or RetType(data=cmd)

        def closeConnection(self):
            return super().closeConnection()

    link = Link()
    assert link._logger is logging.getLogger("Comm")
    # The interface's own operations do nothing and return nothing.
    assert [link.initConnection(), link.getConnAvailable(), link.setConnTimeout(),
            link.closeConnection()] == [None] * 4
    assert link.sendCmd("X").RetData == "X"
    assert DevConnection.getConnAvailable.__doc__ == "Check connection is ready or not."


def test_subclass_must_run_the_interface_constructor():
    class NoInit(make_link_class(OPERATIONS)):
        def __init__(self):
            pass

    with pytest.raises(TypeError):
        NoInit()
