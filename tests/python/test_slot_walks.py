"""Pickling and restoring an instance with slots while the instance's own Python code changes
what the library walks: the class's slot list (copyreg keeps it on the class) and the state's
dict of slots. The library holds what it walks, so neither a crash nor a lost slot follows.
Each case runs in a process of its own under the interpreter's debug allocator, which fills
freed memory, so that a read of a freed item fails the case rather than passing by chance."""

import os
import subprocess
import sys
import textwrap

import pytest

PREAMBLE = textwrap.dedent('''
    import pickle
    from orvcore.QEXUtils import VER
''')

CASES = {
    # Each slot read replaces the class's cached slot list by a shorter one.
    "slot list replaced while the slots are read": ('''
        class Shifty(VER):
            __slots__ = tuple(f"s{i}" for i in range(64))

            def __getattribute__(self, name):
                names = type(self).__dict__.get("__slotnames__")
                if names is not None and name.startswith("s") and len(names) > 1:
                    names[:] = ["gone"]
                return VER.__getattribute__(self, name)

        shifty = Shifty("1.2")
        for i in range(64):
            setattr(shifty, f"s{i}", i)
        core, (fields, slots) = shifty.__reduce_ex__(2)[2]
        print(sorted(slots.items()))
    ''', "[('s0', 0)]"),
    # Setting the first slot empties the state's dict of slots: every slot is set even so.
    "state's slots emptied while they are set": ('''
        class Setter(VER):
            __slots__ = ("a", "b", "c")

            def __setattr__(self, name, value):
                slots.clear()
                VER.__setattr__(self, name, value)

        slots = {"a": 1, "b": 2, "c": 3}
        restored = Setter.__new__(Setter)
        restored.__setstate__((("1.2", False), ({}, slots)))
        print(str(restored), restored.a, restored.b, restored.c)
    ''', "v1.2 1 2 3"),
}


@pytest.mark.parametrize("case", list(CASES))
def test_slot_walks_hold_what_the_instance_changes(case):
    code, expected = CASES[case]
    run = subprocess.run([sys.executable, "-c", PREAMBLE + textwrap.dedent(code)],
                         capture_output=True, text=True, timeout=60,
                         env={**os.environ, "PYTHONMALLOC": "debug"})
    assert (run.returncode, run.stdout.strip()) == (0, expected), run.stderr[-2000:]
