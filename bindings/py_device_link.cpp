/*
 * Adapts a Python connection object to the core's DeviceLink interface. Commands are converted to
 * Python, the method is looked up by name and called, and its answer is converted back. Each
 * overriding method takes the GIL before it makes a Python object; the constructor, call() and the
 * free functions take none, so their callers must hold it.
 */
#include "py_device_link.hpp"

#include "link_objects.hpp"
#include "orv/base/errors.hpp"
#include "py_enums.hpp"
#include "ret_type_caster.hpp"

namespace orv::binding {

// Takes an owned reference, so the connection lives at least as long as this link. web_ is settled
// once, here: an attribute added to the object later does not change how send() calls it.
PyDeviceLink::PyDeviceLink(py::handle connection)
    : handle_(std::make_shared<PyObjectHandle>(py::reinterpret_borrow<py::object>(connection))),
      // Only a web connection takes the hosting application's callback.
      web_(py::hasattr(connection, "set_web_callback")) {}

py::object PyDeviceLink::call(const char* name) const { return handle_->object().attr(name); }

RetType PyDeviceLink::send(const Value& cmd, RspType rsp, const SendOptions& options) {
    // Declared first so that it is destroyed last: the Python objects below drop their references
    // with the GIL still held.
    py::gil_scoped_acquire gil;
    py::object send_cmd = call("sendCmd");
    py::object py_cmd = toPython(cmd);
    py::object py_rsp = enums::member(rsp);
    py::object result;
    // A web connection gets apply_sending and no user_delay, even when one is set. Another link
    // gets user_delay only when the option holds a value, so otherwise its own default applies.
    if (web_) {
        result = send_cmd(py_cmd, py_rsp, py::arg("apply_sending") = options.apply_sending);
    } else if (options.user_delay) {
        result = send_cmd(py_cmd, py_rsp, py::arg("user_delay") = *options.user_delay);
    } else {
        result = send_cmd(py_cmd, py_rsp);
    }
    return retTypeFrom(result, "sendCmd");
}

RetType PyDeviceLink::sendWithDefaults(const Value& cmd) {
    py::gil_scoped_acquire gil;
    return retTypeFrom(call("sendCmd")(toPython(cmd)), "sendCmd");
}

bool PyDeviceLink::initConnection() {
    py::gil_scoped_acquire gil;
    return py::bool_(call("initConnection")());
}

bool PyDeviceLink::initConnectionRebooting() {
    py::gil_scoped_acquire gil;
    return py::bool_(call("initConnection")(py::arg("reboot") = true));
}

bool PyDeviceLink::closeConnection() {
    py::gil_scoped_acquire gil;
    return py::bool_(call("closeConnection")());
}

Value PyDeviceLink::getConnAvailable() {
    py::gil_scoped_acquire gil;
    return fromPython(call("getConnAvailable")());
}

void PyDeviceLink::setConnTimeout(const Value& timeout) {
    py::gil_scoped_acquire gil;
    call("setConnTimeout")(toPython(timeout));
}

bool PyDeviceLink::hasWebCallback() const {
    py::gil_scoped_acquire gil;
    // The attribute is tested for truth, not called, so None gives false.
    return py::bool_(call("web_callback"));
}

std::shared_ptr<DeviceLink> deviceLinkFromPython(py::handle connection) {
    if (connection.is_none()) return nullptr;
    return std::make_shared<PyDeviceLink>(connection);
}

py::object deviceLinkToPython(const std::shared_ptr<DeviceLink>& link) {
    if (!link) return py::none();
    return linkToPython(link->object());  // a core link as its bound class
}

RetType retTypeFrom(const py::handle& result, const char* what) {
    // Checked before the conversion, so a method that returns nothing is reported as: sendCmd
    // returned 'NoneType', not a RetType.
    if (!py::isinstance<PyRetType>(result)) {
        throw TypeError(std::string(what) + " returned '" +
                        py::str(py::type::handle_of(result).attr("__name__")).cast<std::string>() +
                        "', not a RetType");
    }
    return retTypeFromPython(result);
}

}  // namespace orv::binding
