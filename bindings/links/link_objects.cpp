/*
 * Carries link operations from C++ into a Python object. An operation takes the GIL, turns its
 * arguments into Python objects, calls the Python method by name and converts the answer before
 * the GIL is let go. PyLink::send and PyLink::receiveRaw do more: one picks the arguments the
 * Python method can take, the other sorts a result object into the kinds of a RawReceipt.
 * linkToPython goes the other way and finds the Python object for a link held in a Value.
 */
#include "links/link_objects.hpp"

#include "links/py_device_link.hpp"
#include "orv/pysem/errors.hpp"
#include "shared_types/py_enums.hpp"
#include "shared_types/ret_type_caster.hpp"
#include "support/gil.hpp"
#include "values/truthy.hpp"

namespace orv::binding {

// Takes no GIL itself, though it adds a reference and looks up an attribute, so the caller must
// hold it. The kind of link is settled here once; a set_web_callback added to the object later
// changes nothing.
PyLink::PyLink(py::handle link)
    : handle_(std::make_shared<PyObjectHandle>(py::reinterpret_borrow<py::object>(link))),
      // Only a web connection takes the hosting application's callback.
      web_(hasAttrOf(link, "set_web_callback")) {}

bool PyLink::initConnection() {
    orv::binding::GilHeld gil;
    return truthy(call("initConnection")());
}

bool PyLink::initConnection(bool reboot) {
    orv::binding::GilHeld gil;
    // The flag goes by keyword, so the Python method needs a parameter named `reboot`.
    return truthy(call("initConnection")(py::arg("reboot") = reboot));
}

Value PyLink::getConnAvailable() {
    orv::binding::GilHeld gil;
    return fromPython(call("getConnAvailable")());
}

void PyLink::setConnTimeout(const Value& timeout) {
    orv::binding::GilHeld gil;
    call("setConnTimeout")(toPython(timeout));
}

RetType PyLink::sendCmd(const Value& cmd, RspType rspType, double user_delay) {
    orv::binding::GilHeld gil;
    py::object reply = call("sendCmd")(toPython(cmd), enums::member(rspType), user_delay);
    return retTypeFrom(reply, "sendCmd");
}

bool PyLink::closeConnection() {
    orv::binding::GilHeld gil;
    return truthy(call("closeConnection")());
}

RetType PyLink::send(const Value& cmd, RspType rsp, const SendOptions& options) {
    orv::binding::GilHeld gil;
    const PythonMethod send_cmd = call("sendCmd");
    py::object py_cmd = toPython(cmd);
    py::object py_rsp = enums::member(rsp);
    py::object result;
    if (web_) {
        // A web connection gets apply_sending and no user_delay, even when the options carry one.
        result = send_cmd(py_cmd, py_rsp, py::arg("apply_sending") = options.apply_sending);
    } else if (options.user_delay) {
        // Tests whether a delay was given, not its size, so a delay of 0 is still passed on.
        result = send_cmd(py_cmd, py_rsp, py::arg("user_delay") = *options.user_delay);
    } else {
        result = send_cmd(py_cmd, py_rsp);
    }
    return retTypeFrom(result, "sendCmd");
}

RetType PyLink::sendWithDefaults(const Value& cmd) {
    orv::binding::GilHeld gil;
    return retTypeFrom(call("sendCmd")(toPython(cmd)), "sendCmd");
}

bool PyLink::hasWebCallback() const {
    orv::binding::GilHeld gil;
    return truthy(attrOf(pyObject(), "web_callback"));
}

std::optional<RetType> PyLink::pureSendTcpCmd(const Value& cmd) {
    orv::binding::GilHeld gil;
    py::object result = call("pureSendTcpCmd")(toPython(cmd));
    // None has to be caught before the conversion: it means no result at all, which callers see as
    // an empty optional and not as a failed RetType.
    if (result.is_none()) return std::nullopt;
    return retTypeFrom(result, "pureSendTcpCmd");
}

RawReceipt PyLink::receiveRaw(std::size_t maxBytes) {
    using Kind = RawReceipt::Kind;
    orv::binding::GilHeld gil;
    py::object result = call("pureRecvTcp")(maxBytes);
    RetType reply = retTypeFrom(result, "pureRecvTcp");
    if (!reply.ok()) {
        // The whole text must match; a result with any other message, or with none, counts as
        // Failed.
        const bool timedOut = reply.msg == std::optional<std::string>("TCP recv timeout");
        return {timedOut ? Kind::TimedOut : Kind::Failed, {}, reply};
    }
    // Read from the Python result and not from `reply`, so that text and bytes can be told apart.
    // For example "A€" becomes the single byte "A", since Latin-1 has no euro sign.
    py::object data = attrOf(result, "RetData");
    if (py::isinstance<py::str>(data)) {
        // One character per byte, as the link decoded them; what no byte gives is dropped.
        data = methodOf(data, "encode")("latin-1", "ignore");
    }
    if (!py::isinstance<py::bytes>(data)) {
        throw TypeError("pureRecvTcp() returned no text: " + typeNameOf(data));
    }
    // Both lengths count: only a RetData that was empty from the start means the peer closed. A
    // RetData of "€" also encodes to no bytes, but its own length is 1, so it is returned as Data
    // with an empty string.
    if (lengthOf(data) == 0 && lengthOf(attrOf(result, "RetData")) == 0) {
        return {Kind::Closed, {}, RetType()};
    }
    return {Kind::Data, data.cast<std::string>(), RetType()};
}

Value PyLink::connTimeout() const {
    orv::binding::GilHeld gil;
    // Python stores a private `__TIMEOUT` of class `_TCPConn` under this mangled name; a lookup by
    // string must spell it out.
    return fromPython(attrOf(pyObject(), "_TCPConn__TIMEOUT"));
}

py::object linkToPython(const Value& link) {
    std::shared_ptr<DevConnection> native = link.asNative<DevConnection>();
    if (!native) return toPython(link);
    // Must come before the cast, which would hand Python the C++ wrapper in place of the
    // application's own object.
    if (auto* wrapped = dynamic_cast<PyLink*>(native.get())) return wrapped->pyObject();
    return py::cast(native);  // the most derived bound link class
}

}  // namespace orv::binding
