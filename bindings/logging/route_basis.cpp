#include "logging/route_basis.hpp"

namespace orv::binding {

namespace {

// CPython 3.11 bumps a dict's version on every change to it and never gives one twice; later
// versions deprecate the field and change what stores into an instance's attributes do, so
// there the basis is never complete and the state is read on every operation.
#if PY_VERSION_HEX >= 0x030B0000 && PY_VERSION_HEX < 0x030C0000 && !defined(Py_GIL_DISABLED)
constexpr bool kVersioned = true;
std::uint64_t versionOf(PyObject* dict) {
    return reinterpret_cast<PyDictObject*>(dict)->ma_version_tag;
}
// Whether the class of `type` holds nothing under `key` that computes the attribute.
bool plainClassEntry(PyTypeObject* type, PyObject* key) {
    PyObject* found = _PyType_Lookup(type, key);  // borrowed
    return !found || (!Py_TYPE(found)->tp_descr_get && !Py_TYPE(found)->tp_descr_set);
}
#else
constexpr bool kVersioned = false;
std::uint64_t versionOf(PyObject*) { return 0; }
bool plainClassEntry(PyTypeObject*, PyObject*) { return false; }
#endif

}  // namespace

PyObject* ownDictOf(PyObject* object) {
    PyObject* dict = PyObject_GenericGetDict(object, nullptr);  // held by the object too
    if (!dict) {
        PyErr_Clear();
        return nullptr;
    }
    Py_DECREF(dict);
    return PyDict_CheckExact(dict) ? dict : nullptr;
}

void ReadingBasis::restart() {
    entries_.clear();
    items_.clear();
    noted_ = kVersioned;
    complete_ = false;
}

void ReadingBasis::finish() { complete_ = noted_; }

void ReadingBasis::object(py::handle object) {
    if (!noted_) return;
    PyTypeObject* type = Py_TYPE(object.ptr());
    PyObject* dict = ownDictOf(object.ptr());
    if (!dict || type->tp_version_tag == 0) {
        noted_ = false;  // no version stands for it
        return;
    }
    entries_.push_back(
        {Kind::Object, object.ptr(), type, type->tp_version_tag, dict, versionOf(dict)});
}

void ReadingBasis::attribute(py::handle object, PyObject* key) {
    if (!noted_) return;
    if (PyModule_CheckExact(object.ptr())) {
        // A module's attribute is its dict's entry, where the dict has one.
        if (!PyDict_GetItemWithError(PyModule_GetDict(object.ptr()), key)) {
            PyErr_Clear();
            noted_ = false;
        }
        return;
    }
    PyTypeObject* type = Py_TYPE(object.ptr());
    if (type->tp_getattro != PyObject_GenericGetAttr || !plainClassEntry(type, key)) {
        noted_ = false;
    }
}

void ReadingBasis::type(py::handle type) {
    if (!noted_) return;
    auto* cls = reinterpret_cast<PyTypeObject*>(type.ptr());
    if (!PyType_Check(type.ptr()) || cls->tp_version_tag == 0) {
        noted_ = false;
        return;
    }
    entries_.push_back({Kind::Type, type.ptr(), cls, cls->tp_version_tag, nullptr, 0});
}

void ReadingBasis::dict(py::handle dict) {
    if (!noted_) return;
    if (!PyDict_CheckExact(dict.ptr())) {
        noted_ = false;
        return;
    }
    entries_.push_back({Kind::Dict, dict.ptr(), nullptr, 0, dict.ptr(), versionOf(dict.ptr())});
}

void ReadingBasis::list(py::handle list) {
    if (!noted_) return;
    if (!PyList_CheckExact(list.ptr())) {
        noted_ = false;
        return;
    }
    const auto count = static_cast<std::size_t>(PyList_GET_SIZE(list.ptr()));
    entries_.push_back({Kind::List, list.ptr(), nullptr, 0, nullptr, 0, items_.size(), count});
    for (std::size_t i = 0; i < count; ++i) {
        items_.push_back(PyList_GET_ITEM(list.ptr(), static_cast<Py_ssize_t>(i)));
    }
}

// Each entry is alive when it is looked at: what holds it was found unchanged before it.
bool ReadingBasis::holds(const Entry& entry) const {
    switch (entry.kind) {
        case Kind::Object:
            return Py_TYPE(entry.object) == entry.type &&
                   entry.type->tp_version_tag == entry.typeVersion &&
                   ownDictOf(entry.object) == entry.dict &&
                   versionOf(entry.dict) == entry.dictVersion;
        case Kind::Type:
            return entry.type->tp_version_tag == entry.typeVersion;
        case Kind::Dict:
            return versionOf(entry.dict) == entry.dictVersion;
        case Kind::List: {
            if (static_cast<std::size_t>(PyList_GET_SIZE(entry.object)) != entry.itemCount) {
                return false;
            }
            for (std::size_t i = 0; i < entry.itemCount; ++i) {
                if (PyList_GET_ITEM(entry.object, static_cast<Py_ssize_t>(i)) !=
                    items_[entry.firstItem + i]) {
                    return false;
                }
            }
            return true;
        }
    }
    return false;
}

bool ReadingBasis::unchanged() const {
    if (!complete_) return false;
    for (const Entry& entry : entries_) {
        if (!holds(entry)) return false;
    }
    return true;
}

}  // namespace orv::binding
