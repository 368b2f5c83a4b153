#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>
#include <vector>

namespace py = pybind11;

namespace orv::binding {

// What one reading of Python's logging rested on: every object whose attributes it read, with
// its own dict and its type as they were (CPython gives each dict and each type a version that
// changes with every change to it, and is never given twice), and every list whose items it
// read. The next operation's entry checks them, in about 1.3k instructions where the
// reading takes 15k, and keeps the reading's answer where none changed.
//
// Nothing is held: each entry is checked only after the entries that hold it (the object's
// owner, whose dict, type or list it was read from) were found unchanged, so it is still
// alive when it is looked at. The reading notes objects in the order it reaches them.
//
// Where the interpreter keeps no such versions (other Python versions), or something read has
// none, the basis is never found unchanged and every operation reads the state again.
class ReadingBasis {
public:
    // Starts a new basis, which counts once the reading that builds it has finished: one that
    // failed midway is never found unchanged.
    void restart();
    void finish();
    // Attributes of `owner` were read: its own dict (made real where it was not yet) and its
    // type are noted at their versions.
    void object(py::handle owner);
    // owner.<key> is about to be read: where it is anything but an entry of the owner's own
    // dict or a plain value of its class (a property, a descriptor, a __getattr__ could
    // answer differently with no version changing), the basis is refused.
    void attribute(py::handle owner, PyObject* key);
    // What the class `cls` answers was read (a change to it or a base changes its version).
    void type(py::handle cls);
    // The entries of the dict `entries` were read.
    void dict(py::handle entries);
    // The items of `items` (a list) were read (a list's items change with no version).
    void list(py::handle items);
    // Something was read that no version stands for (a truth value of an object of its own).
    void refuse() { noted_ = false; }
    // Whether the state this basis describes is still the state now. Needs the GIL.
    bool unchanged() const;

private:
    enum class Kind { Object, Type, Dict, List };
    struct Entry {
        Kind kind;
        PyObject* object;           // the object, dict or list itself
        PyTypeObject* type;         // an object's type
        unsigned int typeVersion;   // an object's type's version
        PyObject* dict;             // an object's own dict, or the dict itself
        std::uint64_t dictVersion;  // that dict's version
        std::size_t firstItem = 0;  // a list's items: items_[firstItem, firstItem + itemCount)
        std::size_t itemCount = 0;
    };
    bool holds(const Entry& entry) const;

    std::vector<Entry> entries_;  // in the order the reading reached them
    std::vector<PyObject*> items_;
    bool noted_ = false;     // every note so far got its versions
    bool complete_ = false;  // the reading finished with every note taken
};

// An object's own dict as it is now (made real where its attributes were kept without one,
// so that a change to them changes the dict's version); null where it has none. Borrowed: the
// object holds it. Needs the GIL.
PyObject* ownDictOf(PyObject* object);

}  // namespace orv::binding
