"""Processes a test starts as another user. The clone may sit in a folder only its owner can
enter (root's home is mode 700), and with it the virtual environment's packages and the tests'
support modules: such a process imports them from copies in a folder every user can read,
never from a clone whose permissions were loosened for it."""

import os
import shutil
import tempfile
from importlib import metadata
from pathlib import Path

import pytest
from packaging.requirements import Requirement
from packaging.utils import canonicalize_name

TESTS = Path(__file__).resolve().parent
# The support modules import pytest; the processes run the package.
NEEDED = ("orvcore", "pytest")


def _distributions(names):
    """The installed distributions `names` need, themselves included (extras left out)."""
    found = {}
    pending = list(names)
    while pending:
        name = canonicalize_name(pending.pop())
        if name in found:
            continue
        try:
            dist = metadata.distribution(name)
        except metadata.PackageNotFoundError:
            continue  # needed on other platforms or Python versions only
        found[name] = dist
        for text in dist.requires or ():
            requirement = Requirement(text)
            if requirement.marker is None or requirement.marker.evaluate({"extra": ""}):
                pending.append(requirement.name)
    return found.values()


def _copy_installed(dist, site):
    for file in dist.files or ():
        if ".." in file.parts or "__pycache__" in file.parts:
            continue  # scripts beside the environment, and caches
        source = Path(dist.locate_file(file))
        if source.is_file():
            (site / file).parent.mkdir(parents=True, exist_ok=True)
            shutil.copy2(source, site / file)


@pytest.fixture(scope="session")
def reachable_support():
    """A Python path, readable by every user, of copies of the tests' support modules
    (tests/python and tests/sim) and of the installed packages they and the package need."""
    root = Path(tempfile.mkdtemp(prefix="orv-reachable-"))
    try:
        not_copied = shutil.ignore_patterns("__pycache__", "test_*.py", "*.pyc")
        shutil.copytree(TESTS, root / "python", ignore=not_copied)
        shutil.copytree(TESTS.parent / "sim", root / "sim", ignore=not_copied)
        for dist in _distributions(NEEDED):
            _copy_installed(dist, root / "site")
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
    and the packages from `python_path`."""
    return dict(os.environ if env is None else env, PYTHONPATH=python_path)
