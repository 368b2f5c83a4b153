"""Run as a script, in a process of its own: how an instance of a native class answers every use
before its __init__ ran (made by __new__ alone, as unpickling, copying and a crafted pickle make
one), printed as one JSON line per use. A process of its own, as a fault here may end the
interpreter.

    python half_made_answers.py CLASS     # CLASS: "module.Name" as native_classes() names it
"""

import copy
import json
import pickle
import sys

from pickling_answers import native_classes

# What makes the instance (its constructors) and what Python itself answers about the class.
NOT_USES = {"__new__", "__init__", "__setstate__", "__doc__", "__module__", "__dict__",
            "__weakref__", "__init_subclass__", "__subclasshook__"}
# Arguments tried in turn, until the call is not refused for their number.
ARGUMENTS = [(), ("x",), ("x", "x"), ("x", "x", "x")]


def own_names(cls):
    """The names the library's classes in cls's lineage define, not object's or pybind11's."""
    native_class = type(cls)
    names = set()
    for base in cls.__mro__:
        if isinstance(base, native_class) and base.__module__ != "pybind11_builtins":
            names.update(vars(base))
    if "__getattr__" in names:
        names.add("getCount")  # a name the class lacks, answered by its __getattr__
    return sorted(names - NOT_USES)


def refused_for_their_number(error):
    text = str(error)
    return "incompatible function arguments" in text or "positional argument" in text


def call(function):
    for arguments in ARGUMENTS:
        try:
            return function(*arguments)
        except TypeError as e:
            if not refused_for_their_number(e) or arguments is ARGUMENTS[-1]:
                raise
    return None


def use(obj, name):
    value = getattr(obj, name)  # a property reads the object here
    return call(value) if callable(value) else value


def assign(obj, name):
    setattr(obj, name, "x")


def uses(cls):
    found = {name: (lambda obj, name=name: use(obj, name)) for name in own_names(cls)}
    for name in own_names(cls):
        if getattr(getattr(cls, name, None), "fset", None) is not None:
            found["set " + name] = lambda obj, name=name: assign(obj, name)
    for protocol in range(pickle.HIGHEST_PROTOCOL + 1):
        found["pickle %d" % protocol] = lambda obj, p=protocol: pickle.dumps(obj, p)
        found["__reduce_ex__ %d" % protocol] = lambda obj, p=protocol: obj.__reduce_ex__(p)
    found["copy"] = copy.copy
    return found


def answer(action, obj):
    try:
        action(obj)
    except Exception as e:  # the answer itself is what is compared
        return [type(e).__name__, str(e)]
    return ["answered", ""]


def main(class_name):
    cls = native_classes()[class_name]
    made = answer(lambda c: c.__new__(c), cls)
    if made[0] != "answered":  # an abstract class has no instance to use
        print(json.dumps(["__new__", made]), flush=True)
        return
    for what, action in uses(cls).items():
        print(json.dumps([what, answer(action, cls.__new__(cls))]), flush=True)


if __name__ == "__main__":
    main(sys.argv[1])
