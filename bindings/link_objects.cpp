/*
 * Lets the core use a connection object written in Python: the calls take the GIL themselves,
 * convert the arguments, run the object's method of that name and convert its reply back.
 * linkToPython goes the other way, from a link value to the object Python sees.
 */
#include "link_objects.hpp"

#include "orv/base/errors.hpp"
#include "py_device_link.hpp"
#include "py_enums.hpp"
#include "ret_type_caster.hpp"

namespace orv::binding {

// Takes no GIL itself, so the caller must hold it. The web check is made once, and send() relies
// on it from then on.
PyLink::PyLink(py::handle link)
    : handle_(std::make_shared<PyObjectHandle>(py::reinterpret_borrow<py::object>(link))),
      // Only a web connection takes the hosting application's callback.
      web_(py::hasattr(link, "set_web_callback")) {}

bool PyLink::initConnection() {
    py::gil_scoped_acquire gil;
    // The reply counts by its truth value: None from the method reads as false.
    return py::bool_(call("initConnection")());
}

bool PyLink::initConnection(bool reboot) {
    py::gil_scoped_acquire gil;
    return py::bool_(call("initConnection")(py::arg("reboot") = reboot));
}

Value PyLink::getConnAvailable() {
    py::gil_scoped_acquire gil;
    return fromPython(call("getConnAvailable")());
}

void PyLink::setConnTimeout(const Value& timeout) {
    py::gil_scoped_acquire gil;
    call("setConnTimeout")(toPython(timeout));
}

RetType PyLink::sendCmd(const Value& cmd, RspType rspType, double user_delay) {
    py::gil_scoped_acquire gil;
    py::object reply = call("sendCmd")(toPython(cmd), enums::member(rspType), user_delay);
    if (!py::isinstance<PyRetType>(reply)) throw TypeError("sendCmd() must return a RetType");
    return retTypeFromPython(reply);
}

bool PyLink::closeConnection() {
    py::gil_scoped_acquire gil;
    return py::bool_(call("closeConnection")());
}

RetType PyLink::send(const Value& cmd, RspType rsp, const SendOptions& options) {
    py::gil_scoped_acquire gil;
    py::object send_cmd = call("sendCmd");
    py::object py_cmd = toPython(cmd);
    py::object py_rsp = enums::member(rsp);
    py::object result;
    // A web link is given apply_sending and no user_delay. Another link gets user_delay only when
    // one is set, so that otherwise the method's own default holds.
    if (web_) {
        result = send_cmd(py_cmd, py_rsp, py::arg("apply_sending") = options.apply_sending);
    } else if (options.user_delay) {
        result = send_cmd(py_cmd, py_rsp, py::arg("user_delay") = *options.user_delay);
    } else {
        result = send_cmd(py_cmd, py_rsp);
    }
    return retTypeFrom(result, "sendCmd");
}

RetType PyLink::sendWithDefaults(const Value& cmd) {
    py::gil_scoped_acquire gil;
    return retTypeFrom(call("sendCmd")(toPython(cmd)), "sendCmd");
}

bool PyLink::hasWebCallback() const {
    py::gil_scoped_acquire gil;
    return py::bool_(call("web_callback"));
}

py::object linkToPython(const Value& link) {
    std::shared_ptr<DevConnection> native = link.asNative<DevConnection>();
    if (!native) return toPython(link);
    // Tested before the cast, so that a wrapped link comes out as the Python object it holds and
    // not as a wrapper around it.
    if (auto* wrapped = dynamic_cast<PyLink*>(native.get())) return wrapped->pyObject();
    return py::cast(native);  // the most derived bound link class
}

}  // namespace orv::binding
