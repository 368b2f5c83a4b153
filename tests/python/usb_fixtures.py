"""Fixtures for the USB link and scanner tests: the fake bridge package, its absence and the
"Comm" log."""

import logging
import sys
from pathlib import Path

import pytest

FAKE_PACKAGE_DIR = Path(__file__).resolve().parents[1] / "sim" / "fake_ft4222"


def _forget_package():
    for name in [n for n in sys.modules if n == "ft4222" or n.startswith("ft4222.")]:
        del sys.modules[name]


@pytest.fixture
def bench(monkeypatch):
    """The fake package on the import path, fresh; yields its script."""
    _forget_package()
    monkeypatch.syspath_prepend(str(FAKE_PACKAGE_DIR))
    from ft4222 import _bench

    yield _bench.bench
    _forget_package()


@pytest.fixture
def no_ft4222(monkeypatch):
    """No package "ft4222" can be imported."""
    _forget_package()
    monkeypatch.setitem(sys.modules, "ft4222", None)


@pytest.fixture
def broken_ft4222(monkeypatch, tmp_path):
    """A package "ft4222" that is installed but cannot load its native library."""
    _forget_package()
    package = tmp_path / "ft4222"
    package.mkdir()
    (package / "__init__.py").write_text(
        "raise ImportError('libft4222.so: cannot open shared object file')\n")
    monkeypatch.syspath_prepend(str(tmp_path))
    yield
    _forget_package()


@pytest.fixture
def comm_log(caplog):
    """The "Comm" records, all levels."""
    caplog.set_level(logging.DEBUG, logger="Comm")
    return caplog


def messages(caplog, level=None):
    return [r.getMessage() for r in caplog.records
            if r.name == "Comm" and (level is None or r.levelno == level)]
