"""Stand-in for the FT4222 bridge's host package, for tests.

It offers what orvcore uses of the package, its member module ``ft4222`` (device list,
detail records, open by serial, SPI master set-up, full-duplex transfer) and the setting
enumerations in ``ft4222.SPI`` and ``ft4222.SPIMaster``, and answers from the script in
``ft4222._bench.bench``. The package is stateful: tests import it afresh each time.
"""

from . import SPI, SPIMaster, ft4222
