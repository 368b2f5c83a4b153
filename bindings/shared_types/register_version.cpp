#include <pybind11/stl.h>

#include "host_calls/python_call.hpp"
#include "objects/plain_pickling.hpp"
#include "orv/base/version.hpp"
#include "register.hpp"
#include "shared_types/shared_docs.hpp"
#include "values/truthy.hpp"
#include "values/value_caster.hpp"

namespace orv::binding {

namespace {

// Compares by the `ver` lists as Python would; a non-VER operand without `ver` raises the
// host's AttributeError, in both operand orders, with no implicit conversion from text.
py::object otherNumbers(const py::object& other) {
    if (isInstanceOf(other, py::type::of<VER>())) {
        return py::cast(other.cast<const VER&>().numbers());
    }
    return attrOf(other, "ver");
}

bool compare(const VER& self, const py::object& other, int op) {
    py::object mine = py::cast(self.numbers());
    const py::object theirs = otherNumbers(other);
    return truthy(throughGate([&] { return PyObject_RichCompare(mine.ptr(), theirs.ptr(), op); }));
}

auto comparison(int op) {
    return [op](const VER& self, const py::object& other) { return compare(self, other, op); };
}

}  // namespace

void registerVersion(py::module_& m) {
    py::class_<VER> cls(m, "VER", docs::shared::ver);
    cls.def(py::init([](const py::object& ver, const py::object& exclude_zero_patch) {
                std::string text = strOf(ver);
                return VER(text, truthy(exclude_zero_patch));
            }),
            py::arg("ver") = py::none(), py::arg("exclude_zero_patch") = true)
        .def_property_readonly("_ver_s", &VER::parts)
        .def_property_readonly("ver", &VER::numbers, docs::shared::verList)
        .def("__str__", &VER::str)
        .def("__lt__", comparison(Py_LT), py::arg("other"), " <, lower than other")
        .def("__le__", comparison(Py_LE), py::arg("other"), " <=, lower and equal to other")
        .def("__eq__", comparison(Py_EQ), py::arg("other"))
        .def("__ne__", comparison(Py_NE), py::arg("other"))
        .def("__gt__", comparison(Py_GT), py::arg("other"))
        .def("__ge__", comparison(Py_GE), py::arg("other"));
    cls.attr("__hash__") = py::none();
    // Its parts as text and whether a zero patch was left out of them: made again from those,
    // the parts and numbers are the same.
    bindPlainPickling(
        cls, "VER",
        [](const py::object& self) {
            const auto& v = self.cast<const VER&>();
            return py::make_tuple(methodOf(py::str("."), "join")(v.parts()),
                                  v.parts().size() != v.numbers().size());
        },
        [](const py::tuple& saved) {
            const bool zero_patch_left_out = truthy(py::object(saved[1]));
            std::string text = strOf(py::object(saved[0]));
            return VER(zero_patch_left_out ? text + ".0" : text, zero_patch_left_out);
        });
    cls.attr("__module__") = "orvcore.QEXUtils";
    // Versions the core stores in its values (a firmware header's "ver") reach Python as VER
    // objects; a Python VER handed to the core stays the caller's own object.
    registerNativeType(
        typeid(VER), cls,
        [](const ObjectHandle& h) {
            return py::cast(*static_cast<const NativeObject<VER>&>(h).object());
        },
        [](py::handle obj) -> std::shared_ptr<ObjectHandle> {
            return std::make_shared<PyObjectHandle>(py::reinterpret_borrow<py::object>(obj));
        });
}

}  // namespace orv::binding
