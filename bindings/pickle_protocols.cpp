#include "pickle_protocols.hpp"

#include <algorithm>

namespace orv::binding {

void reduceAtLowProtocolsAsTwo(const py::object& cls) {
    cls.attr("__reduce_ex__") = py::cpp_function(
        [](const py::object& self, int protocol) {
            const py::handle object_type(reinterpret_cast<PyObject*>(&PyBaseObject_Type));
            return object_type.attr("__reduce_ex__")(self, std::max(protocol, 2));
        },
        py::is_method(cls), py::name("__reduce_ex__"), py::arg("protocol"));
}

}  // namespace orv::binding
