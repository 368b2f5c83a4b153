"""Stand-ins for the facade's collaborators: communication services, links, a web host and a
test driver built on the library's Device base."""

from orvcore.QEXPublic import RetCode
from orvcore.QEXUtils import RetType, _RspType
from orvcore.qexdev.device import Device, deny_when_custom_calibration


class FakeWebConn:
    """A web connection: hands commands (or its batch) to the host's callback."""

    def __init__(self, sn, web_callback, web_client_id):
        self.sn = sn
        self.web_callback = web_callback
        self.web_client_id = web_client_id
        self._batch_cmd_list = []

    def sendCmd(self, cmd, rspType=_RspType.RSP_NONE, apply_sending=True):
        if not apply_sending:
            self._batch_cmd_list.append(cmd)
            return RetType(data=0)
        if not self._batch_cmd_list:
            return self.web_callback(self.sn, cmd, rspType)
        self._batch_cmd_list.append(cmd)
        try:
            return self.web_callback(self.sn, self._batch_cmd_list, rspType)
        finally:
            self._batch_cmd_list = []

    def set_web_callback(self, web_callback):
        self.web_callback = web_callback

    def setConnTimeout(self, timeout):
        self.sendCmd("conn_param:%d" % int(timeout))


class RecordingHost:
    """A hosting application's callback: records every hand-over and answers from a table of
    command word -> reply data."""

    def __init__(self, replies=None, fail_for=()):
        self.calls = []
        self.replies = replies or {}
        self.fail_for = set(fail_for)

    def __call__(self, sn, payload, rsp_type):
        self.calls.append((sn, list(payload) if isinstance(payload, list) else payload, rsp_type))
        if sn in self.fail_for:
            raise RuntimeError("host lost " + sn)
        word = payload.split(" ")[0].strip() if isinstance(payload, str) else None
        return RetType(data=self.replies.get(word, 0))

    def payloads(self, sn=None):
        return [p for s, p, _ in self.calls if sn is None or s == sn]


class FakeWebComm:
    """The web-mode communication service: it only creates web connections."""

    def __init__(self, web_callback, web_client_id):
        self.web_callback = web_callback
        self.web_client_id = web_client_id
        self.connections = {}

    def initDeviceConn(self, sn):
        self.connections[sn] = FakeWebConn(sn, self.web_callback, self.web_client_id)
        return self.connections[sn]


class FakeLink:
    """A local link answering command words from a table."""

    def __init__(self, address, replies=None):
        self.address = address
        self.replies = replies if replies is not None else {"QUERY_FW_VERSION": "1.2.11"}
        self.sent = []

    def sendCmd(self, cmd, rspType=_RspType.RSP_NONE, user_delay=0.01):
        self.sent.append((cmd, rspType, user_delay))
        if rspType is _RspType.RSP_NONE:
            return RetType()
        return RetType(data=self.replies.get(cmd.split(" ")[0].strip(), 0))

    def initConnection(self):
        return True

    def closeConnection(self):
        return True

    def getConnAvailable(self):
        return True

    def setConnTimeout(self, timeout=None):
        pass


class FakeLocalComm:
    """The local communication service: answers scans from `scan_result`, opens FakeLinks
    unless the address is in `refuse`, and knows interfaces from `interfaces`."""

    def __init__(self):
        self.scan_result = RetType(RetCode.ERROR_SCAN, "Can not found any device", [])
        self.scans = []
        self.connects = []
        self.links = {}
        self.refuse = set()
        self.interfaces = {}

    def scanDevices(self, scanMode, interface):
        self.scans.append((scanMode, interface))
        return self.scan_result

    def connectDevice(self, sn, address, interface):
        self.connects.append((sn, address, interface))
        if address in self.refuse:
            return RetType(RetCode.ERROR_COMM_INIT, "Init connection failed")
        self.links[sn] = FakeLink(address)
        return RetType()

    def getDeviceConn(self, sn):
        if sn not in self.links:
            return RetType(RetCode.ERROR_GET_SN, "Fail to get SN from connection list")
        return RetType(data=self.links[sn])

    def getDeviceInterface(self, sn):
        if sn not in self.interfaces:
            raise ValueError("Fail to get device interface for SN: " + sn)
        return self.interfaces[sn]


class FakeDriver(Device):
    """A driver as the instrument drivers are built: own command entries, own initialisation
    and public operations that return what they are given."""

    built = {}  # sn -> the last driver built for it

    def __init__(self, sn, address, devtype, connection):
        super().__init__(sn, address, devtype, connection)
        self.label = "fake " + sn
        self.init_calls = []
        self.token = object()
        FakeDriver.built[sn] = self

    def _initDevCmd(self):
        super()._initDevCmd()
        self._cmd_list["_qTemp"] = ("QUERY_TEMP", _RspType.RSP_INT)

    def _instanceInit(self, is_custom_calibration):
        self.init_calls.append(is_custom_calibration)
        if is_custom_calibration == "explode":
            raise RuntimeError("init exploded")
        ret = super()._instanceInit(is_custom_calibration)
        fw = self.queryFWVer()
        if fw.RetCode is RetCode.OK:
            self._fw_ver = type(self._fw_ver)(fw.RetData)
        return ret

    def getTemperature(self):
        return self._qTemp()

    def echo(self, *args, **kwargs):
        return RetType(data=[args, kwargs])

    def remember(self):
        return self.token

    def boom(self):
        raise RuntimeError("driver exploded")

    def interrupt(self):
        raise KeyboardInterrupt()

    @deny_when_custom_calibration
    def setGain(self, gain, chain=1):
        """Sets the gain of one chain."""
        return self._sendCMD("SET_GAIN %d %d" % (chain, gain), _RspType.RSP_INT)


class FailingDriver(Device):
    def __init__(self, sn, address, devtype, connection):
        raise RuntimeError("cannot build " + sn)


class PairingDriver(FakeDriver):
    """A driver whose operation sends two commands that must reach the instrument together."""

    def pair(self, tag):
        self._sendCMD("FIRST %s" % tag, _RspType.RSP_INT)
        return self._sendCMD("SECOND %s" % tag, _RspType.RSP_INT)
