"""Table managers of the beamformer drivers: calibration tables, antenna kits, beam tables,
the converters' delta frequency, the remote table database front and the table enumerations.

Every public name here, the imported ones included, is part of the module: the beamformer
base takes them all with a star import.
"""

import csv
import glob
import importlib
import json
import logging
import time
from datetime import datetime
from enum import Enum, Flag, auto
from pathlib import Path
from typing import Callable, Union

from orvcore.QEXPublic import BeamType, CellRFMode, RetCode, RFMode
from orvcore.QEXPublic import POLARIZATION as POL
from orvcore.QEXUtils import RetType, _Utils
from orvcore._orvcore import (
    BTBeamField,
    BTField,
    BTModeFilter,
    BTSetOption,
    BeamPatternTableManager,
    CalibrationTableManager,
    QEXTableDBError,
    TesselField,
    TesselTableManager,
    UDDeltaFreqTableManager,
    _QEXTableDB,
    trill_cali,
)
