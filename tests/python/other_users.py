"""Processes a test starts as another user. The clone may sit in a folder only its owner can
enter (root's home is mode 700), and with it the package the virtual environment installed and
the tests' support modules: such a process imports them from copies in a folder every user can
read, never from a clone whose permissions were loosened for it."""

import os
import shutil
import tempfile
from pathlib import Path

import pytest

import orvcore

TESTS = Path(__file__).resolve().parent
_NOT_COPIED = shutil.ignore_patterns("__pycache__", "test_*.py", "*.pyc")


@pytest.fixture(scope="session")
def reachable_support():
    """The Python path, readable by every user, holding copies of the package and of the
    tests' support modules (tests/python and tests/sim)."""
    root = Path(tempfile.mkdtemp(prefix="orv-reachable-"))
    try:
        folders = {"python": TESTS, "sim": TESTS.parent / "sim",
                   "site/orvcore": Path(orvcore.__file__).resolve().parent}
        for name, source in folders.items():
            shutil.copytree(source, root / name, ignore=_NOT_COPIED)
        for path in (root, *root.rglob("*")):
            path.chmod(0o755 if path.is_dir() else 0o644)
        yield os.pathsep.join(str(root / name) for name in ("python", "sim", "site"))
    finally:
        shutil.rmtree(root)


def as_user(uid, groups):
    """The start of a command run as user `uid` (group `uid`, supplementary `groups`)."""
    return ["setpriv", f"--reuid={uid}", f"--regid={uid}",
            f"--groups={','.join(map(str, groups))}" if groups else "--clear-groups"]


def reaching(python_path, env=None):
    """The environment (by default this process's) in which Python imports the support modules
    and the package from `python_path`."""
    return dict(os.environ if env is None else env, PYTHONPATH=python_path)
