"""The fast-beam controller over a recording link: external control, the tables made on first
use, and the pattern-memory write procedure with its failure rules."""

import inspect

import pytest

import service_fakes as fakes
from orvcore.QEXPublic import FBSMode, RetCode
from orvcore.QEXUtils import RetType, _RspType
from orvcore.qexdev.device import Device
from orvcore.qexdev.LobeTableKeeper import QuarnCoraLobeTableKeeper
from orvcore.qexdev.RapidSteerer import RapidSteerer, StartEndEnum, _require_beam_pattern_setup

OPEN, ERASE, CLOSE, APPLY = ("BEAM_PATTERN_STORE_EN 1", "BEAM_PATTERN_ERASE",
                             "BEAM_PATTERN_STORE_EN 0", "BEAM_PATTERN_APPLY_BFIC")
STORE = "BEAM_PATTERN_STORE_FBS_BEAM 7"


class ScriptedLink(fakes.FakeLink):
    """Records each command line; answers from `script` (a RetType, or an exception to raise),
    otherwise with the text "OK"."""

    def __init__(self, script=None):
        super().__init__("127.0.0.1")
        self.script = dict(script or {})

    def sendCmd(self, cmd, rspType=_RspType.RSP_NONE, user_delay=0.01):
        line = cmd.rstrip("\r\n")
        self.sent.append((line, user_delay))
        reply = self.script.get(line, RetType(data="OK"))
        if isinstance(reply, Exception):
            raise reply
        return reply

    def lines(self):
        return [line for line, _ in self.sent]


class Steerer(Device, RapidSteerer):
    """A driver with fast beam steering, built as the instrument drivers are."""

    def __init__(self, link, body_result=None):
        super().__init__("S1", "127.0.0.1", 16, link)
        self.body_result = body_result
        self.keepers_made = 0

    def _initDevCmd(self):
        super()._initDevCmd()
        for name, entry in self._fbs_cmd_dict().items():
            self._cmd_list[name] = entry

    def _create_beam_pattern_mgr(self):
        self.keepers_made += 1
        return QuarnCoraLobeTableKeeper(is_web_mode=self.is_web_mode)

    def getFastBeamGain(self, rf_mode, beam_id):
        return RetType()

    def getFastBeamPattern(self, beam_id):
        return RetType()

    def setFastBeamGain(self, rf_mode, beam_id, enable, com_gain=0, ele_gain=0):
        return RetType()

    def setFastBeamPatternThetaPhi(self, beam_id, rf_freq, theta, phi):
        return RetType()

    def setFastBeamPatternAzEl(self, beam_id, rf_freq, azimuth, elevation):
        return RetType()

    @_require_beam_pattern_setup
    def upload(self, beam, *, slot=0):
        """Stores one beam."""
        self._setBeamPatternStoreFBS(beam)
        if isinstance(self.body_result, Exception):
            raise self.body_result
        return self.body_result


def refused(code=RetCode.ERROR_SEND_CMD, msg="no"):
    return RetType(code, msg)


@pytest.mark.parametrize("to_enable,text,flag", [
    (True, "ExtCtrl_EN 1,0", True), (0, "ExtCtrl_EN 0,0", False),
    ("", "ExtCtrl_EN 0,0", False), (None, "ExtCtrl_EN 0,0", False),
    ("on", "ExtCtrl_EN 1,0", True),
])
def test_switching_external_control(to_enable, text, flag):
    link = ScriptedLink()
    driver = Steerer(link)
    driver.external_control_enabled = not flag
    ret = driver.setFastParallelMode(to_enable)
    assert (ret.RetCode, ret.RetMsg, ret.RetData) == (RetCode.OK, None, None)
    assert link.lines() == [text] and driver.external_control_enabled is flag
    driver.setFastParallelMode(True, fbs_mode=FBSMode.FULL_GAIN_PHASE)
    assert link.lines()[-1] == "ExtCtrl_EN 1,%d" % FBSMode.FULL_GAIN_PHASE


def test_a_refused_switch_keeps_the_flag_and_comes_back_whole():
    link = ScriptedLink({"ExtCtrl_EN 1,0": RetType(RetCode.ERROR_CMD, "busy", "E1")})
    driver = Steerer(link)
    ret = driver.setFastParallelMode(True)
    assert (ret.RetCode, ret.RetMsg, ret.RetData) == (RetCode.ERROR_CMD, "busy", "E1")
    assert driver.external_control_enabled is False
    with pytest.raises((TypeError, ValueError)):
        driver.setFastParallelMode(True, fbs_mode="full")
    assert len(link.sent) == 1


@pytest.mark.parametrize("reply,enabled", [("0", False), ("1", True), ("2", True),
                                           ("-1", True), (" 0\r\n", False),
                                           (str(10**20 - 1), True), (str(-2**64), True),
                                           ("0" * 30, False)])
def test_reading_external_control_leaves_the_flag(reply, enabled):
    driver = Steerer(ScriptedLink({"ExtCtrl_EN?": RetType(data=reply)}))
    for flag in (False, True):
        driver.external_control_enabled = flag
        ret = driver.getFastParallelMode()
        assert (ret.RetCode, ret.RetData) == (RetCode.OK, enabled)
        assert driver.external_control_enabled is flag


def test_a_failed_or_unreadable_read_changes_nothing():
    driver = Steerer(ScriptedLink({"ExtCtrl_EN?": refused()}))
    assert driver.getFastParallelMode().RetCode is RetCode.ERROR_SEND_CMD
    driver.connection.script["ExtCtrl_EN?"] = RetType(data="on")
    with pytest.raises(ValueError):
        driver.getFastParallelMode()
    assert driver.external_control_enabled is False


def test_the_command_set_is_a_fresh_dict_of_text_entries():
    driver = Steerer(ScriptedLink())
    first = driver._fbs_cmd_dict()
    first.clear()
    table = driver._fbs_cmd_dict()
    assert list(table) == ["_getExtCtrl", "_setExtCtrl", "_setBeamPatternEnable",
                           "_getBeamPatternEnable", "_eraseBeamPattern",
                           "_setBeamPatternStoreTDBS", "_setBeamPatternStoreFBS",
                           "_applyBeamPatternToBFIC"]
    assert table["_setBeamPatternStoreTDBS"] == ("BEAM_PATTERN_STORE_TDBS_BEAM",
                                                 _RspType.RSP_STRING)
    assert {rsp for _, rsp in table.values()} == {_RspType.RSP_STRING}
    assert [int(m) for m in StartEndEnum] == [0, 1, 2, 3]


def test_the_tables_are_made_once_on_first_use():
    driver = Steerer(ScriptedLink())
    assert driver._beam_pattern_mgr is None and driver.keepers_made == 0
    keeper = driver.beam_pattern_mgr
    assert driver.beam_pattern_mgr is keeper and driver.keepers_made == 1

    class Failing(Steerer):
        def _create_beam_pattern_mgr(self):
            raise MemoryError("full")

    failing = Failing(ScriptedLink())
    for _ in range(2):
        with pytest.raises(MemoryError):
            failing.beam_pattern_mgr
        assert failing._beam_pattern_mgr is None


def test_erasing_sends_the_procedure_alone():
    link = ScriptedLink({CLOSE: refused()})
    driver = Steerer(link)
    ret = driver.eraseFastBeamConfig()
    assert link.sent[0][0] == OPEN and link.sent[1:] == [(ERASE, 2.0), (CLOSE, 0.01),
                                                         (APPLY, 2.0)]
    assert (ret.RetCode, ret.RetMsg) == (RetCode.ERROR_SEND_CMD, "no")  # close failed
    link.script.clear()
    assert driver.eraseFastBeamConfig().RetCode is RetCode.OK


def test_the_default_sync_reboots_inside_the_procedure():
    link = ScriptedLink({"REBOOT": RetType(RetCode.ERROR_DISCONNECT, "gone")})
    ret = Steerer(link).syncFastBeamConfig()
    assert link.lines() == [OPEN, ERASE, "REBOOT", CLOSE, APPLY]
    assert (ret.RetCode, ret.RetMsg) == (RetCode.ERROR_DISCONNECT, "gone")


BODY_FAILS = RetType(RetCode.ERROR_BF_BEAM, "bad beam")
FAILURES = [
    # (script, body result, expected code or exception type, lines sent)
    ({OPEN: refused()}, RetType(), RetCode.ERROR_SEND_CMD, [OPEN, CLOSE, APPLY]),
    ({ERASE: refused()}, RetType(), RetCode.ERROR_SEND_CMD, [OPEN, ERASE, CLOSE, APPLY]),
    ({}, BODY_FAILS, RetCode.ERROR_BF_BEAM, [OPEN, ERASE, STORE, CLOSE, APPLY]),
    ({CLOSE: refused()}, BODY_FAILS, RetCode.ERROR_BF_BEAM, [OPEN, ERASE, STORE, CLOSE, APPLY]),
    ({}, KeyError("k"), KeyError, [OPEN, ERASE, STORE, CLOSE, APPLY]),
    ({ERASE: OSError("down")}, RetType(), OSError, [OPEN, ERASE, CLOSE, APPLY]),
    ({CLOSE: OSError("down")}, KeyError("k"), OSError, [OPEN, ERASE, STORE, CLOSE]),
    ({APPLY: OSError("down")}, RetType(), OSError, [OPEN, ERASE, STORE, CLOSE, APPLY]),
    ({CLOSE: refused(msg="close")}, RetType(), RetCode.ERROR_SEND_CMD,
     [OPEN, ERASE, STORE, CLOSE, APPLY]),
    ({CLOSE: refused(msg="close"), APPLY: refused(msg="apply")}, RetType(),
     RetCode.ERROR_SEND_CMD, [OPEN, ERASE, STORE, CLOSE, APPLY]),
    ({APPLY: refused(RetCode.ERROR_CMD)}, RetType(), RetCode.ERROR_CMD,
     [OPEN, ERASE, STORE, CLOSE, APPLY]),
]


@pytest.mark.parametrize("script,body,expected,lines", FAILURES)
def test_the_write_procedure_always_closes_and_applies(script, body, expected, lines):
    link = ScriptedLink(script)
    driver = Steerer(link, body_result=body)
    if isinstance(expected, type):
        with pytest.raises(expected):
            driver.upload("7")
    else:
        ret = driver.upload("7")
        assert ret.RetCode is expected
        if body is BODY_FAILS:
            assert ret is body
        if CLOSE in script and expected is not RetCode.ERROR_BF_BEAM:
            assert ret.RetMsg == "close"  # the close's failure comes first
    assert link.lines() == lines


def test_the_decorator_keeps_what_introspection_shows():
    seen = []

    def upload(self, table, *, slot=0):
        """Stores the table."""
        seen.append((table, slot))
        return RetType()

    wrapped = _require_beam_pattern_setup(upload)
    assert (wrapped.__name__, wrapped.__doc__) == ("upload", "Stores the table.")
    assert inspect.signature(wrapped) == inspect.signature(upload)
    assert str(inspect.signature(Steerer.upload)) == "(self, beam, *, slot=0)"
    driver = Steerer(ScriptedLink())
    assert wrapped(driver, [1], slot=3).RetCode is RetCode.OK and seen == [([1], 3)]
    with pytest.raises(TypeError):
        wrapped()


ABSTRACT = ["_create_beam_pattern_mgr", "getFastBeamGain", "getFastBeamPattern",
            "setFastBeamGain", "setFastBeamPatternThetaPhi", "setFastBeamPatternAzEl"]


@pytest.mark.parametrize("missing", ABSTRACT)
def test_a_driver_lacking_an_abstract_operation_cannot_be_built(missing):
    body = {name: getattr(Steerer, name) for name in ABSTRACT if name != missing}
    body["_initDevCmd"] = Steerer._initDevCmd
    partial = type("Partial", (Device, RapidSteerer), body)
    with pytest.raises(TypeError, match="abstract method " + missing):
        partial("S1", "127.0.0.1", 16, ScriptedLink())
    with pytest.raises(TypeError):
        RapidSteerer()
    assert RapidSteerer.external_control_enabled is False
    with pytest.raises(NotImplementedError):
        getattr(RapidSteerer, missing)(Steerer(ScriptedLink()), 1, 2)
