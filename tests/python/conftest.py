"""The fixture modules every test sees; tests/sim, tests/python and bench are on the
path through the pytest settings in pyproject.toml."""

pytest_plugins = [
    "beam_support",
    "beamformer_support",
    "converter_fixtures",
    "dfu_support",
    "lan_netns",
    "locale_fixtures",
    "link_fixtures",
    "quarncora_fixtures",
    "ris_fixtures",
    "service_fixtures",
    "sim_fixtures",
    "tables_support",
    "usb_fixtures",
]
