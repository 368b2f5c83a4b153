"""Fixtures shared by the table tests: a files directory of their own and the loopback
table-database fake (the only address MONGO_DB_API_URL ever names in tests)."""

import socket

import pytest

import cali_tables
from table_db import TableDbFake

import orvcore._orvcore as native
from orvcore.QEXUtils import _Utils

QUICK_TIMEOUT_S = 0.3


@pytest.fixture
def files_dir(tmp_path):
    saved = (_Utils._get_root(), _Utils._get_files_dir(), _Utils._get_log_dir())
    files = tmp_path / "files"
    files.mkdir()
    _Utils._initRoot(str(tmp_path), str(files), str(tmp_path / "log"))
    yield files
    _Utils._initRoot(*saved)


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
