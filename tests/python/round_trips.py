"""Ways an object is taken apart and built again: pickling at every protocol, and copying."""

import copy
import pickle

import pytest

PICKLE_AND_COPY = [
    pytest.param(lambda obj, p=p: pickle.loads(pickle.dumps(obj, p)), id="pickle-%d" % p)
    for p in range(pickle.HIGHEST_PROTOCOL + 1)] + [pytest.param(copy.copy, id="copy")]


def slot_is_unset(obj, name):
    """Whether the slot holds no value. Read past the class's __getattr__, which on the facade
    and on a driver answers for any name."""
    with pytest.raises(AttributeError):
        object.__getattribute__(obj, name)
    return True
