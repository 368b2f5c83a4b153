#include "pickle_protocols.hpp"

#include <algorithm>
#include <vector>

namespace orv::binding {

namespace {

py::handle objectType() { return reinterpret_cast<PyObject*>(&PyBaseObject_Type); }

// Neither reduction is the class's or a base's own: pickling takes the copyreg path at the
// low protocols.
bool reducesAsObject(const py::handle& cls) {
    return cls.attr("__reduce_ex__").is(objectType().attr("__reduce_ex__")) &&
           cls.attr("__reduce__").is(objectType().attr("__reduce__"));
}

void reduceAsProtocolTwo(const py::handle& cls) {
    cls.attr("__reduce_ex__") = py::cpp_function(
        [](const py::object& self, int protocol) {
            return objectType().attr("__reduce_ex__")(self, std::max(protocol, 2));
        },
        py::is_method(cls), py::name("__reduce_ex__"), py::arg("protocol"));
}

}  // namespace

// All classes are judged before any changes, so that a subclass gets its own reduction
// whether or not its base comes first.
void reduceAtLowProtocolsAsTwo(const RegisteredClasses& before) {
    std::vector<py::handle> reducing_as_object;
    for (PyTypeObject* type : classesAddedSince(before)) {
        const py::handle cls(reinterpret_cast<PyObject*>(type));
        if (reducesAsObject(cls)) reducing_as_object.push_back(cls);
    }
    for (const py::handle& cls : reducing_as_object) reduceAsProtocolTwo(cls);
}

}  // namespace orv::binding
