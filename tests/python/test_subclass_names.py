"""Arguments that are instances of a subclass of int, float, str, list, tuple or dict: a message
that names an argument's type names the subclass, as Python's own messages do, while the value
works as its base type wherever that type is right, and prints, serialises and comes back as
it."""

import json
import os
import pickle

import pytest

from orvcore.ORVCoreService import ORVCoreService
from orvcore.QEXPublic import RetCode, UD_REF
from orvcore.QEXUtils import RetType


class F(float):
    pass


class I(int):
    pass


class S(str):
    pass


class MyDict(dict):
    pass


class MyList(list):
    pass


class MyTuple(tuple):
    pass


EXTERNAL = UD_REF.EXTERNAL


# Each operation with the subclass instances it refuses, named in its message, and one it
# takes, with the line the module is sent.
@pytest.mark.parametrize("call, refused, message, taken, sent", [
    (lambda udc, x: udc._setRefConfig(EXTERNAL, x),
     [F(3.0), S("3"), MyDict(a=3), MyList([3]), MyTuple((3,))],
     "the reference configuration index must be an integer, not '{}'",
     I(3), ("SET_REF_CONFIG", "3")),
    (lambda udc, x: udc.setRefSource(EXTERNAL, x), [S("10000"), MyList([10000])],
     "ext_ref_freq must be a number, not '{}'", F(10000.0), ("SET_REF_CONFIG", "3")),
    (lambda udc, x: udc.setRefSource(EXTERNAL, x), [S("10000")],
     "ext_ref_freq must be a number, not '{}'", I(10000), ("SET_REF_CONFIG", "3")),
    (lambda udc, x: udc.setUDFreq(x, forceSend=True), [S("26000000")],
     "unsupported operand type(s) for *: '{}' and 'int'", F(26000000.0),
     ("SET_LO_FREQ", "26000000000")),
])
def test_a_refusal_names_the_subclass_and_the_right_type_still_works(udc, module, call, refused,
                                                                     message, taken, sent):
    for value in refused:
        with pytest.raises(TypeError) as error:
            call(udc, value)
        assert str(error.value) == message.format(type(value).__name__)
    assert module.received == []
    assert call(udc, taken).RetCode is RetCode.OK
    assert module.received == [sent]


class Folder:
    def __init__(self, path):
        self.path = path

    def __fspath__(self):
        return self.path


# A folder is str or os.PathLike giving str: the message says so and names what came.
@pytest.mark.parametrize("folder, named", [
    (b"/tmp", "bytes"), (Folder(b"/tmp"), "bytes"), (F(1.0), "F"), (I(1), "I"),
    (MyTuple(("/tmp",)), "MyTuple"), (MyDict(path="/tmp"), "MyDict"),
])
def test_a_working_folder_that_is_not_text_is_refused_in_its_own_words(tmp_path, folder, named):
    with pytest.raises(TypeError) as error:
        ORVCoreService(working_root=folder)
    assert str(error.value) == (
        "working_root must be str or an os.PathLike object returning str, not " + named)
    svc = ORVCoreService(working_root=str(tmp_path))
    ret = svc.setRootDirectory(folder)
    assert ret.RetCode is RetCode.ERROR
    assert ret.RetMsg.endswith(
        "base_dir must be str or an os.PathLike object returning str, not " + named)


def test_a_str_subclass_is_a_working_folder(tmp_path):
    svc = ORVCoreService(working_root=S(tmp_path))
    root = svc.getRootDirectory().RetData["root_directory"]
    assert (root, type(root)) == (str(tmp_path), str)
    assert os.path.isdir(tmp_path / "files")


def test_subclass_values_print_and_serialise_as_their_base_types():
    data = MyDict({S("k"): MyList([F(1.5), I(2), S("v")]), I(3): F(0.1),
                   S("t"): MyTuple((I(1), MyDict(a=MyTuple(()))))})
    plain = {"k": [1.5, 2, "v"], 3: 0.1, "t": (1, {"a": ()})}
    ret, same = RetType(RetCode.OK, None, data), RetType(RetCode.OK, None, plain)
    assert ret.toJson() == same.toJson()
    assert json.loads(ret.toJson()) == json.loads(same.toJson())
    assert str(ret) == str(same)
    back = pickle.loads(pickle.dumps(ret))
    assert back.RetData == plain


def test_a_metaclass_that_refuses_the_name_does_not_fail_a_conversion(udc, module):
    class Nameless(type):
        @property
        def __name__(cls):
            raise RuntimeError("no name")

    class G(float, metaclass=Nameless):
        pass

    assert udc.setRefSource(EXTERNAL, G(10000.0)).RetCode is RetCode.OK
    with pytest.raises(TypeError, match="must be an integer, not 'G'"):
        udc._setRefConfig(EXTERNAL, G(3.0))
