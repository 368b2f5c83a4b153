"""Runs the firmware updater's command line (python -m orvcore.QEXDFU) on the scanning side of
a test's private LAN, with the library's waits sped up:

    python dfu_cli_job.py SPEEDUP [command-line words...]

The waits still pass in real time, only SPEEDUP times shorter, so the simulated instrument
has its moment to restart and flash. The command line sees only its own words."""

import os
import runpy
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from netns_guard import require_private_netns  # noqa: E402

require_private_netns()

from orvcore._orvcore import testing  # noqa: E402

testing.use_clock(testing.ScaledClock(float(sys.argv[1])))
del sys.argv[1]
runpy.run_module("orvcore.QEXDFU", run_name="__main__", alter_sys=True)
