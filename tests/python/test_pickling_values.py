"""Results, versions, beam entries, the beam-table keeper and the web host's connection pickle
and copy as plain objects holding their data do: equal after a round trip at every protocol, a
subclass's fields and slots kept, a result's data pickled as the interpreter pickles it (a
self-referencing one included), and a pickle read by a process of its own. The table
database's error pickles and copies as a Python exception with its own __reduce__ does."""

import copy
import pickle
import subprocess
import sys

import pytest

from orvcore.QEXCommService import _webConn
from orvcore.qexdev.LobeTableKeeper import LobeTableKeeper, QuarnCoraLobeTableKeeper
from orvcore.qexdev.modules.lobe_shapes import (BasePattern, BeamMode, QuarnCoraFBSPattern,
                                                QuarnCoraTDBSPattern)
from orvcore.qexdev.QEXTableManager import QEXTableDBError
from orvcore.QEXPublic import RetCode, RFMode
from orvcore.QEXUtils import VER, RetType


class TaggedRet(RetType):
    __slots__ = ("tag", "spare")


class TaggedEntry(QuarnCoraFBSPattern):
    __slots__ = ("tag",)


class TaggedWebConn(_webConn):
    __slots__ = ("tag", "spare", "__dict__")


class TaggedDbError(QEXTableDBError):
    __slots__ = ("tag", "spare")


class ServerDown(QEXTableDBError):
    """A raiser's own kind, made with other arguments than the base's."""

    def __init__(self, msg):
        super().__init__(RetCode.ERROR_DB_SERVER, msg)


class OwnEntry(BasePattern):
    """An entry kind of the host's own: its fields are plain attributes."""

    def __init__(self, config_id=0):
        super().__init__()
        self.config_id = config_id

    @classmethod
    def create(cls, config_id):
        return cls(config_id)

    def __eq__(self, other):
        return type(other) is type(self) and vars(other) == vars(self)


def ret_fields(r):
    return (r.name, r.value, r.RetCode, r.RetMsg, r.RetData, vars(r))


def ver_fields(v):
    return (v._ver_s, v.ver, str(v))


def keeper_fields(k):
    return (type(k), k._max_fbs_beam_cnt, k._max_tdbs_beam_cnt, k._fbs_pattern, k._tdbs_pattern,
            k._is_web_mode, k._fbs_beam_table, k._tdbs_beam_table, k._logger.name)


def tagged_ret():
    r = TaggedRet(RetCode.ERROR, "refused", {"a": [1, 2.5, None]})
    r.tag, r.note = "t", b"\x00"
    return r


def edited_keeper():
    k = QuarnCoraLobeTableKeeper(True)
    k.setFBSBeamPattern(5, freq=27e6, theta_phi_deg=(10, 20))
    k.setTDBSBeamPattern(RFMode.RX, 3, com_gain_db=2.5, enable=True)
    return k


def own_keeper():
    k = LobeTableKeeper(2, 0, OwnEntry, None)
    k.getFBSBeamPattern(1).RetData.extra = [1, 2]
    return k


def web_fields(c):
    return (c.sn, c.web_client_id, c.web_callback)


def tagged_web_conn():
    c = TaggedWebConn("S1", print, "c1")
    c.tag, c.note = "t", [1]
    return c


def db_error_fields(e):
    return (e.args, str(e), ret_fields(e.ret), vars(e).keys())


def noted_db_error():
    e = QEXTableDBError(RetCode.ERROR_DB_FEEDBACK, "no table")
    e.note = {"table": "x"}
    e.args += ("raiser's own",)
    return e


def tagged_db_error():
    e = TaggedDbError(RetCode.ERROR_DB_SERVER, "db down")
    e.tag = "t"
    return e


def tagged_entry():
    e = TaggedEntry(7, BeamMode.THETA_PHI, 28000000, (1.5, 200))
    e.tag = "t"
    return e


# Each sample, and what of it a round trip keeps.
SAMPLES = {
    "result": (lambda: RetType(RetCode.ERROR_BF_BEAM, "x", [1, (2, "3")]), ret_fields),
    "result subclass": (tagged_ret, lambda r: ret_fields(r) + (r.tag, hasattr(r, "spare"))),
    "version": (lambda: VER("v1.2.3.0"), ver_fields),
    "version keeping its zero patch": (lambda: VER("1.2.3.0", False), ver_fields),
    "version with an empty part": (lambda: VER(".x.10"), ver_fields),
    "version holding a lone surrogate": (lambda: VER("1.\udcff.3"), ver_fields),
    "phase entry": (lambda: QuarnCoraFBSPattern(3, BeamMode.AZ_EL, 2.8e7, None, (10, -5)),
                    lambda e: (e, repr(e))),
    "phase entry subclass": (tagged_entry, lambda e: (e, type(e), e.tag)),
    "gain entry": (lambda: QuarnCoraTDBSPattern(4, 1.5, False, 2), lambda e: (e, repr(e))),
    "host entry": (lambda: OwnEntry(9), lambda e: e),
    "keeper": (edited_keeper, lambda k: keeper_fields(k)[:6] + (
        k.serializeFBS(5).RetData, k.serializeTDBS(RFMode.RX, 3).RetData, k._MODE_LIST)),
    "keeper of host entries": (own_keeper, lambda k: keeper_fields(k)),
    # The callback belongs to the request that made the connection: a copy has none.
    "web connection": (lambda: _webConn("S1", print, "c1"), lambda c: web_fields(c)[:2]),
    "web connection subclass": (tagged_web_conn, lambda c: web_fields(c)[:2] + (
        c.tag, c.note, hasattr(c, "spare"), vars(c))),
    "database error": (lambda: QEXTableDBError(RetCode.ERROR_DB_SERVER, "db down"),
                       db_error_fields),
    "database error without a message": (lambda: QEXTableDBError(RetCode.ERROR_DB_SERVER, None),
                                         db_error_fields),
    "database error with fields and args of its own": (
        noted_db_error, lambda e: db_error_fields(e) + (e.note,)),
    "database error subclass": (tagged_db_error, lambda e: db_error_fields(e) + (
        e.tag, hasattr(e, "spare"))),
    "database error subclass made with other arguments": (
        lambda: ServerDown("db down"), lambda e: (type(e),) + db_error_fields(e)),
}

COPIES = {f"protocol {p}": (lambda obj, p=p: pickle.loads(pickle.dumps(obj, p)))
          for p in range(pickle.HIGHEST_PROTOCOL + 1)}
COPIES.update({"copy": copy.copy, "deepcopy": copy.deepcopy})


@pytest.mark.parametrize("sample", SAMPLES)
def test_every_protocol_and_copy_gives_an_equal_object(sample):
    make, kept = SAMPLES[sample]
    original = make()
    for how, copied in COPIES.items():
        made = copied(original)
        assert type(made) is type(original) and made is not original, how
        assert kept(made) == kept(original), how


def test_a_deep_copy_is_independent_and_a_shallow_one_shares_the_data():
    r = RetType(data={"a": [1]})
    assert copy.copy(r).RetData is r.RetData
    assert copy.deepcopy(r).RetData is not r.RetData

    k = edited_keeper()
    copied = copy.deepcopy(k)
    entry = copied.getFBSBeamPattern(5).RetData
    assert entry is copied._fbs_beam_table[5] and entry is not k._fbs_beam_table[5]
    assert copied.setFBSBeamPattern(5, freq=26e6).RetCode is RetCode.OK
    assert entry.freq == 26e6 and k.getFBSBeamPattern(5).RetData.freq == 27e6


def test_self_referencing_data_pickles_as_python_pickles_it():
    data = [1]
    data.append(data)
    r = RetType(data=data)
    r.RetMsg = r  # a result holding itself
    for how, copied in COPIES.items():
        made = copied(r)
        assert made.RetData[1] is made.RetData, how
        if how != "copy":
            assert made.RetMsg is made, how
    assert str(pickle.loads(pickle.dumps(r)).RetData) == "[1, [...]]"


def test_a_pickle_is_read_by_a_process_of_its_own():
    objects = [RetType(RetCode.ERROR, "m", {"k": [1.5]}), VER("1.2.3.0"), edited_keeper(),
               QuarnCoraTDBSPattern(4, 1.5, False, 2),
               QEXTableDBError(RetCode.ERROR_DB_FEEDBACK, "no table")]
    read = subprocess.run(
        [sys.executable, "-c", "import pickle, sys\n"
         "r, v, k, e, db = pickle.load(sys.stdin.buffer)\n"
         "print(r.RetCode.name, r.RetMsg, r.RetData, v.ver, str(v), e,\n"
         "      k.serializeFBS(5).RetData, k._is_web_mode,\n"
         "      type(db).__qualname__, db.args, db.ret.RetCode.name, db.ret.RetMsg)"],
        input=pickle.dumps(objects), capture_output=True, timeout=60)
    assert read.returncode == 0, read.stderr[-2000:]
    assert read.stdout.decode().split() == (
        f"ERROR m {{'k': [1.5]}} [1, 2, 3, 0] v1.2.3 {objects[3]!r} "
        f"{objects[2].serializeFBS(5).RetData} True "
        "QEXTableDBError ('no table',) ERROR_DB_FEEDBACK no table").split()


# A connection pickled by earlier builds, which saved (sn, client id) alone, at protocols 0
# and 2.
EARLIER_WEB_CONN_PICKLES = [
    b"ccopy_reg\n__newobj__\np0\n(corvcore.QEXCommService\n_webConn\np1\ntp2\nRp3\n(VS1\np4\n"
    b"Vc1\np5\ntp6\nb.",
    b"\x80\x02corvcore.QEXCommService\n_webConn\nq\x00)\x81q\x01X\x02\x00\x00\x00S1q\x02X\x02"
    b"\x00\x00\x00c1q\x03\x86q\x04b.",
]


def test_a_web_connection_with_nothing_of_its_own_saves_what_earlier_builds_saved():
    assert _webConn("S1", print, "c1").__getstate__() == ("S1", "c1")
    assert TaggedWebConn("S1", print, "c1").__getstate__() == ("S1", "c1")
    for stored in EARLIER_WEB_CONN_PICKLES:
        read = pickle.loads(stored)
        assert (type(read), web_fields(read)) == (_webConn, ("S1", "c1", None))
        assert pickle.dumps(read, stored[1] if stored[0] == 0x80 else 0) == stored


@pytest.mark.parametrize("obj", [RetType(), VER("1.2"), QuarnCoraTDBSPattern(1),
                                 QuarnCoraLobeTableKeeper()],
                         ids=lambda obj: type(obj).__name__)
@pytest.mark.parametrize("state, error", [
    (None, TypeError),
    (((), {}, {}), TypeError),
    (([], {}), TypeError),
    (((), {}), IndexError),
    (((), ({}, {"nope": 1})), ValueError),
])
def test_a_wrong_state_is_refused_with_a_python_error(obj, state, error):
    made = type(obj).__new__(type(obj))
    with pytest.raises(error):
        made.__setstate__(state)
