"""The fixture modules every test sees; tests/sim, tests/python and bench are on the
path through the pytest settings in pyproject.toml."""

import os

# The core aborts, naming the stack, where Python code would run under one of its locks that
# may not be let go; the tests and the processes they start run with that check.
os.environ["ORV_LOCK_CHECK"] = "1"

pytest_plugins = [
    "beam_support",
    "beamformer_support",
    "converter_fixtures",
    "dfu_support",
    "lan_netns",
    "locale_fixtures",
    "other_users",
    "path_fixtures",
    "link_fixtures",
    "quarncora_fixtures",
    "ris_fixtures",
    "service_fixtures",
    "sim_fixtures",
    "stall_timeout",
    "tables_support",
    "usb_fixtures",
]
