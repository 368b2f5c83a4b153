"""Ctrl-C pressed in this process at a chosen moment: for the tests of interrupts, and for the
jobs that run such a test inside a network namespace of their own."""

import contextlib
import os
import signal
import threading
import time


@contextlib.contextmanager
def ctrl_c_after(delay=0.5):
    """Presses Ctrl-C (SIGINT to this process) `delay` seconds in, with Python's default
    handler in place; yields the list the moment it was sent is appended to."""
    previous = signal.signal(signal.SIGINT, signal.default_int_handler)
    sent = []

    def press():
        sent.append(time.monotonic())
        os.kill(os.getpid(), signal.SIGINT)

    timer = threading.Timer(delay, press)
    timer.start()
    try:
        yield sent
    finally:
        timer.cancel()
        timer.join()
        signal.signal(signal.SIGINT, previous)


def interrupted(operation, delay=0.5):
    """Runs `operation` with Ctrl-C pressed `delay` seconds in: seconds from the press to the
    KeyboardInterrupt; AssertionError when the operation ends without one."""
    with ctrl_c_after(delay) as sent:
        try:
            operation()
        except KeyboardInterrupt:
            return time.monotonic() - sent[0]
    raise AssertionError("no KeyboardInterrupt reached the caller")
