"""Fixtures shared by the table tests: a files directory of their own and the loopback
table-database fake (the only address MONGO_DB_API_URL ever names in tests)."""

import shutil
import socket
import tempfile
from contextlib import contextmanager
from pathlib import Path

import pytest

import cali_tables
from table_db import TableDbFake

import orvcore._orvcore as native
from orvcore.QEXUtils import _Utils

QUICK_TIMEOUT_S = 0.3


@contextmanager
def _files_under(root):
    saved = (_Utils._get_root(), _Utils._get_files_dir(), _Utils._get_log_dir())
    files = root / "files"
    files.mkdir()
    _Utils._initRoot(str(root), str(files), str(root / "log"))
    try:
        yield files
    finally:
        _Utils._initRoot(*saved)


@pytest.fixture
def files_dir(tmp_path):
    with _files_under(tmp_path) as files:
        yield files


@pytest.fixture
def shared_files_dir():
    """A files directory other users can reach (pytest's own folders are root's alone), with
    a log folder any of them may write."""
    root = Path(tempfile.mkdtemp(prefix="orv-shared-"))
    try:
        root.chmod(0o755)
        (root / "log").mkdir(mode=0o1777)
        (root / "log").chmod(0o1777)
        with _files_under(root) as files:
            yield files
    finally:
        shutil.rmtree(root)


def closed_loopback_port() -> int:
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


@pytest.fixture
def no_db(monkeypatch):
    """A loopback base URL nobody answers on: refused at once."""
    url = f"http://127.0.0.1:{closed_loopback_port()}/api/db"
    monkeypatch.setenv("MONGO_DB_API_URL", url)
    return url


@pytest.fixture
def table_db(monkeypatch):
    fake = TableDbFake().start()
    monkeypatch.setenv("MONGO_DB_API_URL", fake.base_url)
    native.testing.set_db_request_timeout(QUICK_TIMEOUT_S)
    yield fake
    native.testing.set_db_request_timeout(10)
    fake.stop()
