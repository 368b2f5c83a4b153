#include "link_objects.hpp"

#include "orv/base/errors.hpp"
#include "py_enums.hpp"
#include "ret_type_caster.hpp"

namespace orv::binding {

PyLink::PyLink(py::object link) : link_(std::make_shared<PyObjectHandle>(std::move(link))) {}

bool PyLink::initConnection() {
    py::gil_scoped_acquire gil;
    return py::bool_(object().attr("initConnection")());
}

bool PyLink::initConnection(bool reboot) {
    py::gil_scoped_acquire gil;
    return py::bool_(object().attr("initConnection")(py::arg("reboot") = reboot));
}

Value PyLink::getConnAvailable() {
    py::gil_scoped_acquire gil;
    return fromPython(object().attr("getConnAvailable")());
}

void PyLink::setConnTimeout(const Value& timeout) {
    py::gil_scoped_acquire gil;
    object().attr("setConnTimeout")(toPython(timeout));
}

RetType PyLink::sendCmd(const Value& cmd, RspType rspType, double user_delay) {
    py::gil_scoped_acquire gil;
    py::object reply = object().attr("sendCmd")(toPython(cmd), enums::member(rspType), user_delay);
    if (!py::isinstance<PyRetType>(reply)) throw TypeError("sendCmd() must return a RetType");
    return retTypeFromPython(reply);
}

bool PyLink::closeConnection() {
    py::gil_scoped_acquire gil;
    return py::bool_(object().attr("closeConnection")());
}

py::object linkToPython(const Value& link) {
    std::shared_ptr<DevConnection> native = link.asNative<DevConnection>();
    if (!native) return toPython(link);
    if (auto* wrapped = dynamic_cast<PyLink*>(native.get())) return wrapped->object();
    return py::cast(native);  // the most derived bound link class
}

}  // namespace orv::binding
