"""The service facade: the application's single entry to the instruments."""

try:
    from orvcore import __version__
    from orvcore.QEXCommService import QEXCommService, QEXWebCommService
    from orvcore.qexdev.device import QEXDevType, getDevClassInfo
    from orvcore.QEXLogging import QEXLogging
    from orvcore.QEXPublic import DevInterface, RetCode, ScanFilter
    from orvcore.QEXUtils import RetType, ScanMode, _Utils
except ModuleNotFoundError:
    from orvcore._orvcore import _exit_for_missing_module

    _exit_for_missing_module()

from orvcore._orvcore import ORVCoreService

__all__ = ["ORVCoreService"]
