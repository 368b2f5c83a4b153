"""The per-test time limit (pytest-timeout's thread method, pyproject.toml) writes where the
process waits natively before pytest-timeout writes every thread's Python stack and ends it:
each thread's kernel wait channel and stack, and gdb's backtraces (stall_report). It takes
over pytest-timeout's timer through that plugin's hook (from 2.1 on)."""

import os
import threading

import pytest
import pytest_timeout

import stall_report


def _report_then_time_out(item, settings):
    if not settings.disable_debugger_detection and pytest_timeout.is_debugging():
        return
    capture = item.config.pluginmanager.getplugin("capturemanager")
    if capture:
        capture.suspend_global_capture(item)
    terminal = item.config.get_terminal_writer()
    terminal.sep("+", title=f"Timeout after {settings.timeout} s: where each thread waits")
    terminal.write(stall_report.report(os.getpid()))
    terminal.flush()
    pytest_timeout.timeout_timer(item, settings)  # the Python stacks, then the end


@pytest.hookimpl(tryfirst=True)
def pytest_timeout_set_timer(item, settings):
    if settings.method != "thread":
        return None  # pytest-timeout's own
    timer = threading.Timer(settings.timeout, _report_then_time_out, (item, settings))
    timer.name = f"stall_timeout {item.nodeid}"

    def cancel():
        timer.cancel()
        timer.join()

    item.cancel_timeout = cancel
    timer.start()
    return True
