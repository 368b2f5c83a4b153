"""Device drivers of the instrument family.

Each driver family compiled into the library brings its module (orvcore.qexdev.DevX); they
are made importable here, so adding a family needs no file in this package.
"""

import sys as _sys

from orvcore._orvcore import _driver_modules

for _name, _module in _driver_modules.items():
    _sys.modules[f"{__name__}.{_name}"] = _module
    globals()[_name] = _module
