/*
 * Binds the device link interface, the TCP link and a link that answers at once for tests to
 * Python. The interface has a trampoline, so Python classes can implement it, and the concrete
 * links name it as their base, so they can stand where a DevConnection is expected. Python
 * arguments are converted while the GIL is held; the TCP operations then drop it for the call into
 * the link and take it back before a Python result is built.
 */
#include <pybind11/stl.h>

#include "host_calls/python_call.hpp"
#include "links/comm_docs.hpp"
#include "links/link_trampoline.hpp"
#include "logging/comm_logger.hpp"
#include "objects/abstract_check.hpp"
#include "orv/links/answering_link.hpp"
#include "orv/links/tcp_connection.hpp"
#include "register.hpp"
#include "shared_types/py_enums.hpp"
#include "support/gil.hpp"
#include "values/clamped_int.hpp"
#include "values/real_number.hpp"

namespace orv::binding {

namespace {

// Assigned to `__module__` of the interface and the TCP link, replacing the name pybind11 takes
// from the scope they are defined in.
constexpr const char* kModule = "orvcore.QEXCommService";

using PyDevConnection = LinkTrampoline<DevConnection>;
using PyTcpConnection = LinkTrampoline<TcpConnection>;

py::object noResult() { return py::none(); }

// Refuses anything but an RspType member instead of converting it, so a mistaken argument raises
// TypeError before a command reaches the link.
RspType replyType(const Value& rsp_type) {
    if (!rsp_type.isEnum<RspType>()) {
        throw TypeError("rspType must be a _RspType member, not '" + rsp_type.typeName() + "'");
    }
    return rsp_type.as<RspType>();
}

void registerDevConnection(py::module_& m) {
    py::class_<DevConnection, PyDevConnection, py::smart_holder> cls(m, "DevConnection");
    cls.attr("__module__") = kModule;
    cls.doc() = docs::comm::devConnection;
    installAbstractCheck(cls, {"initConnection", "getConnAvailable", "setConnTimeout", "sendCmd",
                               "closeConnection"});
    // init_alias always builds the trampoline, also for a plain DevConnection() without a Python
    // subclass.
    cls.def(py::init_alias<>());
    cls.def_property_readonly("_logger", [](py::handle) { return commLogger(); });
    // The interface's own operations do nothing and return nothing.
    cls.def(
        "initConnection", [](py::handle) { return noResult(); }, docs::comm::initConnection);
    {
        // The option lasts until this block ends, when its destructor restores the previous
        // setting: only this docstring goes without the generated signature.
        py::options exact_doc;
        exact_doc.disable_function_signatures();
        cls.def(
            "getConnAvailable", [](py::handle) { return noResult(); },
            "Check connection is ready or not.");
    }
    cls.def(
        "setConnTimeout", [](py::handle, py::handle) { return noResult(); },
        py::arg("timeout") = py::none(), docs::comm::setConnTimeout);
    // Plain handles accept any object without conversion. The rspType default is made once, when
    // this statement runs, so the enum member has to be available by then.
    cls.def(
        "sendCmd", [](py::handle, py::handle, py::handle, py::handle) { return noResult(); },
        py::arg("cmd"), py::arg("rspType") = enums::member(RspType::RSP_NONE),
        py::arg("user_delay") = 0, docs::comm::sendCmd);
    cls.def(
        "closeConnection", [](py::handle) { return noResult(); }, docs::comm::closeConnection);
    // Every link crosses in a Value as a DevConnection (what the service stores), named by
    // its own class, as a Python error about it would name it.
    registerNativeBase<DevConnection>(cls);
}

// As a call guard this is constructed after the arguments are converted and destroyed before the
// result is, so both conversions still run with the GIL held.
void registerTcpConnection(py::module_& m) {
    using Release = py::call_guard<orv::binding::GilReleased>;
    // One value feeds the BUF_SIZE attribute and the bufSize defaults of pureRecvTcp and
    // recvRawBytes. The defaults are fixed here: assigning another BUF_SIZE from Python does not
    // change them.
    const auto buf_size = static_cast<std::int64_t>(TcpConnection::BUF_SIZE);
    py::class_<TcpConnection, DevConnection, PyTcpConnection, py::smart_holder> cls(m, "_TCPConn");
    cls.attr("__module__") = kModule;
    cls.doc() = docs::comm::tcpConn;
    cls.attr("BUF_SIZE") = buf_size;
    cls.attr("delay") = TcpConnection::delay;
    cls.attr("win_min_delay") = TcpConnection::win_min_delay;
    cls.attr("worst_perf_time") = TcpConnection::worst_perf_time;
    cls.def(py::init<Value, ClampedInt>(), py::arg("address") = TcpConnection::kDefaultAddress,
            py::arg("port") = TcpConnection::kDefaultPort);
    // The link's lock is taken without the GIL, as by every other operation: a caller
    // holding the link may need the GIL to log.
    cls.def_property("HOST", py::cpp_function(&TcpConnection::host, Release()),
                     py::cpp_function(&TcpConnection::setHost, Release()), docs::comm::tcpHost);
    // The lambda takes a ClampedInt, so the Python number is converted before the guard drops the
    // GIL.
    cls.def_property(
        "PORT", py::cpp_function(&TcpConnection::port, Release()),
        py::cpp_function([](TcpConnection& c, ClampedInt port) { c.setPort(port); }, Release()),
        docs::comm::tcpPort);
    cls.def(
        "initConnection",
        [](TcpConnection& c, ClampedInt retry) { return c.initConnection(retry); },
        py::arg("retry") = 3, Release(), docs::comm::tcpInitConnection);
    cls.def("getConnAvailable", &TcpConnection::getConnAvailable, Release(),
            docs::comm::tcpGetConnAvailable);
    cls.def("setConnTimeout", &TcpConnection::setConnTimeout, py::arg("timeout") = py::none(),
            Release(), docs::comm::tcpSetConnTimeout);
    // Python turns `self.__TIMEOUT` inside a class named _TCPConn into this name, so the attribute
    // is found under its mangled spelling.
    cls.def_property_readonly("_TCPConn__TIMEOUT", &TcpConnection::connTimeout);
    cls.def("_set_tcp_keepalive", &TcpConnection::setTcpKeepalive, py::arg("after_idle_sec") = 10,
            py::arg("interval_sec") = 5, py::arg("max_fails") = 4, Release());
    cls.def(
        "sendCmd",
        [](TcpConnection& c, const Value& cmd, const Value& rsp_type, RealNumber user_delay) {
            // Must come before the release: a wrong reply type raises here, with the GIL held and
            // the link not yet called. A call guard would drop the GIL ahead of this check.
            const RspType rsp = replyType(rsp_type);
            orv::binding::GilReleased release;
            return c.sendCmd(cmd, rsp, user_delay);
        },
        py::arg("cmd"), py::arg("rspType") = enums::member(RspType::RSP_NONE),
        py::arg("user_delay") = TcpConnection::kDefaultUserDelay, docs::comm::tcpSendCmd);
    cls.def(
        "pureSendTcpCmd",
        [](TcpConnection& c, const Value& cmd) -> py::object {
            // Declared outside the inner block so that it outlasts the GIL-free part; building the
            // Python object needs the GIL again. When the link gives no result it stays empty and
            // the caller gets None.
            std::optional<RetType> r;
            {
                orv::binding::GilReleased release;
                r = c.pureSendTcpCmd(cmd);
            }
            return r ? retTypeToPython(*r) : py::none();
        },
        py::arg("cmd"), docs::comm::pureSendTcpCmd);
    cls.def("pureRecvTcp", &TcpConnection::pureRecvTcp, py::arg("bufSize") = buf_size, Release(),
            docs::comm::pureRecvTcp);
    cls.def(
        "sendRawBytes",
        [](TcpConnection& c, py::handle data) {
            // Exactly bytes: a bytearray or memoryview is refused like any other type.
            if (!PyBytes_CheckExact(data.ptr())) {
                throw TypeError("sendRawBytes() argument 'data' must be bytes, not " +
                                typeNameOf(data));
            }
            // Made from the Python object while the GIL is still held. Being declared before
            // `release`, it is also destroyed after the GIL has been taken back.
            Value bytes = fromPython(data);
            orv::binding::GilReleased release;
            return c.sendRawBytes(bytes);
        },
        py::arg("data"), docs::comm::sendRawBytes);
    cls.def(
        "recvRawBytes",
        [](TcpConnection& c, const Value& size) {
            // Filled without the GIL, then copied into a bytes object with it. Returning the
            // std::string itself would make pybind11 decode it as UTF-8 into a str, which fails on
            // arbitrary binary data.
            std::string data;
            {
                orv::binding::GilReleased release;
                data = c.recvRawBytes(size);
            }
            return py::bytes(data);
        },
        py::arg("bufSize") = buf_size, docs::comm::recvRawBytes);
    cls.def("closeConnection", &TcpConnection::closeConnection, Release(),
            docs::comm::tcpCloseConnection);
}

}  // namespace

// The link answering at once, in the testing seams (which exist before the links do).
void registerAnsweringLink(py::module_& m) {
    // Only looked up, not created: `testing` must already be an attribute of `m`, or this raises.
    py::module_ testing = m.attr("testing");
    py::class_<AnsweringLink, DevConnection, py::smart_holder> cls(testing, "AnsweringLink");
    cls.doc() = "A link answering every command at once: replies[word], else 'OK'.";
    cls.def(
        py::init([](const std::map<std::string, std::string>& replies) {
            // The two map types differ in their comparator, so the entries are copied over.
            // std::less<> lets a lookup use a string view or literal without building a
            // std::string first.
            return std::make_shared<AnsweringLink>(
                std::map<std::string, std::string, std::less<>>(replies.begin(), replies.end()));
        }),
        py::arg("replies") = std::map<std::string, std::string>{});
    cls.def_property_readonly("commands", &AnsweringLink::commands);
    cls.def("initConnection", [](AnsweringLink& c) { return c.initConnection(); });
    cls.def("getConnAvailable", &AnsweringLink::getConnAvailable);
    cls.def("setConnTimeout", &AnsweringLink::setConnTimeout, py::arg("timeout") = py::none());
    cls.def(
        "sendCmd",
        [](AnsweringLink& c, const Value& cmd, const Value& rsp_type, RealNumber user_delay) {
            // Shares the strict check of the TCP link, so a test passing a wrong reply type gets
            // the same TypeError.
            return c.sendCmd(cmd, replyType(rsp_type), user_delay);
        },
        py::arg("cmd"), py::arg("rspType") = enums::member(RspType::RSP_NONE),
        py::arg("user_delay") = 0.0);
    cls.def("closeConnection", &AnsweringLink::closeConnection);
}

// The interface goes first because pybind11 refuses to define a class whose C++ base is not
// registered yet; the TCP and answering links both name DevConnection as theirs.
void registerLinks(py::module_& m) {
    registerDevConnection(m);
    registerTcpConnection(m);
    registerWebConn(m);
    registerAnsweringLink(m);
}

}  // namespace orv::binding
