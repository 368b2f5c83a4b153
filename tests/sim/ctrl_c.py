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
