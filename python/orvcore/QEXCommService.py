"""Discovery of instruments and the communication services that keep one link per serial
number."""

from orvcore._orvcore import DevScanner, QEXCommService, QEXWebCommService, _CLC_STAT, _LANScanner
