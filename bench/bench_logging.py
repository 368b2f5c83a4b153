"""The log level the facade benchmarks compare at: the raw exchanges they are compared with
write no log records, so neither may the library."""

import logging

from orvcore.QEXLogging import QEXLogging


def set_library_level(level):
    """Sets the library's own loggers to `level`."""
    for name in QEXLogging.library_loggers:
        logging.getLogger(name).setLevel(level)


def compare_at_info():
    """The usual INFO level, on the root logger and on the library's loggers: the facade's
    logging set-up opens DEBUG on the library's loggers (every command traced to the log file),
    which the root logger's level alone leaves open. Call it after the set-up."""
    logging.getLogger().setLevel(logging.INFO)
    set_library_level(logging.INFO)
