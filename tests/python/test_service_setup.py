"""Construction of the service, its working folders, logging set-up and the module's load."""

import logging
import subprocess
import sys
from pathlib import Path

import pytest

import service_fakes as fakes
from service_fixtures import CountingLogging, messages
import orvcore
from orvcore.ORVCoreService import ORVCoreService
from orvcore.QEXLogging import QEXLogging
from orvcore.QEXPublic import DevInterface, RetCode
from orvcore.QEXUtils import _Utils

BANNER_LOCAL = "========= ORVService v%s - local =========" % orvcore.__version__


def test_construction_creates_folders_records_them_and_logs_the_start(env):
    svc = ORVCoreService()
    root = env.root
    assert (root / "files").is_dir() and (root / "orv_core_log").is_dir()
    assert (_Utils._get_root(), _Utils._get_files_dir(), _Utils._get_log_dir()) == (
        root, root / "files", root / "orv_core_log")
    assert messages(env.log, "ORVCoreService", logging.INFO) == [
        BANNER_LOCAL,
        "Working Root directory: %s" % root,
        "Files        directory: %s" % (root / "files"),
        "Log file     directory: %s" % (root / "orv_core_log"),
        "Init successfully",
    ]
    assert CountingLogging.applied == 1
    assert svc.running is True and svc.version == orvcore.__version__
    state = svc.__getstate__()
    assert (state["_ORVCoreService__scan_info"], state["_ORVCoreService__scan_dfu"],
            state["_ORVCoreService__deviceList"]) == ({}, {}, {})
    assert svc.queryORVCoreVer().RetData == orvcore.__version__


HOST = fakes.RecordingHost()


@pytest.mark.parametrize(
    "callback, client_id, logger, word, web_comm",
    [
        (None, None, "ORVCoreService", "local", False),
        (None, "", "ORVCoreService", "local", False),
        (None, "client-7", "ORVCoreServiceJson", "local", False),
        (HOST, None, "ORVCoreService", "web", True),
        (HOST, "client-7", "ORVCoreServiceJson", "web", True),
    ],
)
def test_callback_picks_the_service_and_client_id_the_logger(
        env, callback, client_id, logger, word, web_comm):
    svc = ORVCoreService(web_callback=callback, web_client_id=client_id)
    banner = [r for r in env.log.records if "ORVService v" in r.getMessage()][0]
    assert (banner.name, banner.getMessage().split(" - ")[1]) == (logger, word + " =========")
    assert getattr(banner, "user", None) == (client_id if logger.endswith("Json") else None)
    assert [(c.web_callback, c.web_client_id) for c in env.web_comms] == (
        [(callback, client_id)] if web_comm else [])
    assert svc.web_client_id == client_id


def test_working_root_is_made_absolute_with_its_parents(env):
    assert ORVCoreService(working_root=".").getRootDirectory().RetData["root_directory"] == str(env.root)
    dirs = ORVCoreService(working_root=Path("a") / "b").getRootDirectory().RetData
    assert dirs == {"root_directory": str(env.root / "a" / "b"),
                    "files_dir": str(env.root / "a" / "b" / "files"),
                    "log_dir": str(env.root / "a" / "b" / "orv_core_log")}
    assert (env.root / "a" / "b" / "orv_core_log").is_dir()
    with pytest.raises(TypeError):
        ORVCoreService(working_root=5)


def test_a_folder_that_cannot_be_made_stops_construction(env, capsys):
    blocked = env.root / "blocked"
    blocked.mkdir()
    (blocked / "files").write_text("in the way")
    before = _Utils._get_root()
    with pytest.raises(OSError, match="Wrong permission to create"):
        ORVCoreService(working_root=str(blocked))
    assert capsys.readouterr().out == (
        "Wrong permission to create %s! please check your permission -> init failed\n"
        % (blocked / "files"))
    assert not (blocked / "orv_core_log").exists()
    assert messages(env.log, "ORVCoreService") == []
    assert _Utils._get_root() == before and CountingLogging.applied == 0


def test_set_root_directory_moves_the_service_and_the_process_record(env):
    svc = ORVCoreService(working_root="first")
    ret = svc.setRootDirectory("second", "my_files", "my_logs")
    new = {"root_directory": str(env.root / "second"),
           "files_dir": str(env.root / "second" / "my_files"),
           "log_dir": str(env.root / "second" / "my_logs")}
    assert ret.RetCode is RetCode.OK and ret.RetData == new
    assert svc.getRootDirectory().RetData == new
    assert _Utils._get_files_dir() == env.root / "second" / "my_files"
    assert messages(env.log, level=logging.INFO)[-4:] == [
        "Directories updated:",
        "  Root directory: %s -> %s" % (env.root / "first", env.root / "second"),
        "  Files dir: %s -> %s" % (env.root / "first" / "files", new["files_dir"]),
        "  Log dir: %s -> %s" % (env.root / "first" / "orv_core_log", new["log_dir"]),
    ]
    elsewhere = str(env.root / "elsewhere")
    assert svc.setRootDirectory("third", elsewhere).RetData["files_dir"] == elsewhere
    assert svc.setRootDirectory().RetData == {
        "root_directory": str(env.root), "files_dir": str(env.root / "files"),
        "log_dir": str(env.root / "orv_core_log")}


def test_set_root_directory_failures_change_nothing(env, capsys):
    svc = ORVCoreService()
    before = svc.getRootDirectory().RetData
    ret = svc.setRootDirectory(5)
    assert ret.RetCode is RetCode.ERROR
    assert ret.RetMsg.startswith("Error setting working directories: ")
    failure = [r for r in env.log.records if r.getMessage() == ret.RetMsg][0]
    assert failure.levelno == logging.ERROR and failure.exc_info

    (env.root / "new").mkdir()
    (env.root / "new" / "orv_core_log").write_text("in the way")
    ret = svc.setRootDirectory("new")
    assert (ret.RetCode, ret.RetMsg) == (
        RetCode.ERROR, "Failed to create log directory: %s" % (env.root / "new" / "orv_core_log"))
    assert (env.root / "new" / "files").is_dir()
    assert "Wrong permission to create" in capsys.readouterr().out
    assert any(m.startswith("Error creating directory '%s'" % (env.root / "new" / "orv_core_log"))
               for m in messages(env.log, level=logging.ERROR))
    assert svc.getRootDirectory().RetData == before and _Utils._get_root() == env.root


def test_apply_logger_writes_the_log_file_once_per_record(tmp_path):
    root = logging.getLogger()
    saved = (list(root.handlers), root.level, _Utils._get_root(), _Utils._get_files_dir(),
             _Utils._get_log_dir())
    _Utils._initRoot(tmp_path, tmp_path / "files", tmp_path / "logs")
    (tmp_path / "logs").mkdir()
    try:
        QEXLogging().applyLogger()
        QEXLogging().applyLogger()
        ours = [h for h in root.handlers if h not in saved[0]]
        assert len(ours) == 2
        logging.getLogger("ORVCoreService").debug("written once")
        for handler in ours:
            handler.flush()
        log_file = tmp_path / "logs" / "orv_core.log"
        assert log_file.read_text().count("written once") == 1
    finally:
        for handler in [h for h in root.handlers if h not in saved[0]]:
            root.removeHandler(handler)
            handler.close()
        root.setLevel(saved[1])
        _Utils._initRoot(*saved[2:])


def test_missing_package_module_ends_the_process():
    code = ("import sys; sys.modules['orvcore.QEXLogging'] = None; "
            "import orvcore.ORVCoreService; print('still running')")
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                          timeout=60)
    assert done.returncode == 255
    assert done.stdout == ("[ORVCoreService] lib exist but some packages loading failed, "
                           "please check pip install -r requirements.txt\n")
    assert "ModuleNotFoundError" in done.stderr


def test_small_operations(env):
    svc = ORVCoreService()
    assert svc._testDoc("S1", (1,)) is DevInterface.LAN
    with pytest.raises(TypeError):
        svc._testDoc(5, ())
    svc.__dealloc__()
    svc.__dealloc__()
    assert svc.running is False
    assert svc._createDirectory(env.root / "x" / "y") is True and (env.root / "x" / "y").is_dir()


DELETED_CWD = '''
import os, sys
os.chdir(sys.argv[1])
os.rmdir(sys.argv[1])
from orvcore.ORVCoreService import ORVCoreService
for call in (os.getcwd, ORVCoreService):
    try:
        call()
    except OSError as error:
        print(type(error).__name__, error.errno, error.strerror, error.filename)
'''


def test_construction_in_a_deleted_folder_fails_as_os_getcwd_does(tmp_path):
    gone = tmp_path / "gone"
    gone.mkdir()
    run = subprocess.run([sys.executable, "-c", DELETED_CWD, str(gone)], capture_output=True,
                         text=True, timeout=120)
    assert run.returncode == 0, run.stderr
    python, ours = run.stdout.splitlines()
    assert ours == python == "FileNotFoundError 2 No such file or directory None"
