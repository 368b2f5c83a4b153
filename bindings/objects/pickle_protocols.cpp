#include "objects/pickle_protocols.hpp"

#include <string>
#include <vector>

#include "host_calls/python_call.hpp"
#include "objects/new_arguments.hpp"

namespace orv::binding {

namespace {

py::handle objectType() { return reinterpret_cast<PyObject*>(&PyBaseObject_Type); }

bool reducesAsObject(const py::handle& cls) {
    return attrOf(cls, "__reduce__").is(attrOf(objectType(), "__reduce__"));
}

// Whether the instance's __getstate__ is object's own, which the interpreter asks in a stricter
// way when reducing. Compared bound, as the interpreter compares it: a __getstate__ in the
// instance's dictionary counts as its own.
bool savesNoStateOfItsOwn(const py::handle& self) {
    const py::object bound_default =
        methodOf(attrOf(objectType(), "__getstate__"), "__get__")(self);
    const py::object getstate = attrOf(self, "__getstate__");
    return equalOf(getstate, bound_default);
}

// (cls, *args), built from the items as the interpreter builds it: a tuple subclass's own
// __radd__ is not asked.
py::tuple classAndArguments(const py::handle& cls, const py::tuple& args) {
    const Py_ssize_t count = PyTuple_GET_SIZE(args.ptr());
    py::tuple joined(count + 1);
    PyTuple_SET_ITEM(joined.ptr(), 0, cls.inc_ref().ptr());
    for (Py_ssize_t i = 0; i < count; ++i) {
        PyTuple_SET_ITEM(joined.ptr(), i + 1,
                         py::handle(PyTuple_GET_ITEM(args.ptr(), i)).inc_ref().ptr());
    }
    return joined;
}

// The interpreter's protocol-2 reduction, built here because object.__reduce_ex__ defers to an
// overridden __reduce__. An instance of ours always holds more than its dictionary and slots,
// so where it saves no state of its own and asks for no arguments to be made with, the
// interpreter refuses it, with these words.
py::tuple protocolTwoReduction(const py::object& self) {
    const NewArguments made_with = newArguments(self);
    if (!made_with.given && savesNoStateOfItsOwn(self)) {
        throw py::type_error(std::string("cannot pickle '") + Py_TYPE(self.ptr())->tp_name +
                             "' object");
    }
    // A subclass's __getstate__ is Python code, called through the gate (python_call.hpp).
    const py::object state = callPython(attrOf(self, "__getstate__"), py::tuple());
    const py::object copyreg = importModule("copyreg");
    const py::handle cls = py::type::handle_of(self);
    if (made_with.kwargs.empty()) {
        const py::tuple args = classAndArguments(cls, made_with.args);
        return py::make_tuple(attrOf(copyreg, "__newobj__"), args, state, py::none(), py::none());
    }
    return py::make_tuple(attrOf(copyreg, "__newobj_ex__"),
                          py::make_tuple(cls, made_with.args, made_with.kwargs), state, py::none(),
                          py::none());
}

void giveProtocolTwoReduction(const py::handle& cls) {
    setAttrOf(cls, "__reduce__",
              py::cpp_function(
                  &protocolTwoReduction, py::is_method(cls), py::name("__reduce__"),
                  py::doc("Reduces the instance as pickle protocol 2 does: copyreg.__newobj__, "
                          "the class and the state, or TypeError where the class cannot be "
                          "pickled.")));
}

}  // namespace

// All classes are judged before any changes, so that a subclass gets its own reduction
// whether or not its base comes first.
void reduceAsProtocolTwo(const std::vector<PyTypeObject*>& own) {
    std::vector<py::handle> reducing_as_object;
    for (PyTypeObject* type : own) {
        const py::handle cls(reinterpret_cast<PyObject*>(type));
        if (reducesAsObject(cls)) reducing_as_object.push_back(cls);
    }
    for (const py::handle& cls : reducing_as_object) giveProtocolTwoReduction(cls);
}

}  // namespace orv::binding
