"""Services whose every command runs a hook of the test first (where a host or an application
may fork), and a runner for the scripts that fork: each runs in a process of its own, so a
child left hanging or a parent left broken never reaches the test's process."""

import os
import subprocess
import sys
from pathlib import Path

import orvcore.ORVCoreService as facade
from orvcore.ORVCoreService import ORVCoreService
from orvcore.QEXPublic import RetCode
from orvcore.QEXUtils import RetType
from orvcore.qexdev.device import QEXDevType
from service_fakes import FakeLink, FakeLocalComm

SN = "QC-0001"
MODES = ("web", "local")
_REPLIES = {"QUERY_FW_VERSION": "1.0.1", "ExtCtrl_EN?": "0"}


def answer(cmd):
    return RetType(data=_REPLIES.get(str(cmd).strip(), "21000000"))


class ApplicationLink(FakeLink):
    """The application's own link object under a driver: answers as the beamformer does."""

    def __init__(self, before_command):
        super().__init__("unused")
        self.before_command = before_command

    def sendCmd(self, cmd, rspType=None, user_delay=0.01):
        self.before_command()
        return answer(cmd)


class ApplicationLinks(FakeLocalComm):
    """The local communication service, connecting every device through an ApplicationLink."""

    def __init__(self, before_command):
        super().__init__()
        self.before_command = before_command

    def connectDevice(self, sn, address, interface):
        self.links[sn] = ApplicationLink(self.before_command)
        return RetType()


def service(mode, before_command=lambda: None):
    """A facade with the beamformer SN initialised: in web mode the host's callback answers,
    in local mode the application's link does; either runs `before_command` first."""
    if mode == "web":
        def host(sn, cmd, rsp_type):
            before_command()
            return answer(cmd)

        svc = ORVCoreService(web_callback=host, web_client_id="client-1")
    else:
        facade.QEXCommService = lambda: ApplicationLinks(before_command)
        svc = ORVCoreService()
    assert svc.initDev(SN, "unused", QEXDevType.DEV_QUARNCORA).RetCode is RetCode.OK
    return svc


def run_script(code, cwd, *args, timeout=30):
    """Runs `code` in a fresh interpreter in `cwd`; its exit code and output. A script still
    running after `timeout` seconds is killed, with its process group (its children)."""
    here = Path(__file__).resolve().parent
    env = dict(os.environ, PYTHONPATH=os.pathsep.join([str(here), str(here.parent / "sim")]))
    script = subprocess.Popen([sys.executable, "-c", code, *map(str, args)], cwd=cwd, env=env,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                              start_new_session=True)
    try:
        out, err = script.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        os.killpg(script.pid, 9)
        out, err = script.communicate()
        return "hung", out, err
    return script.returncode, out, err
