#include "host_calls/python_call.hpp"
#include "links/comm_docs.hpp"
#include "objects/kept_objects.hpp"
#include "objects/plain_pickling.hpp"
#include "orv/links/web_connection.hpp"
#include "register.hpp"
#include "shared_types/py_enums.hpp"
#include "shared_types/ret_type_caster.hpp"
#include "support/gil.hpp"
#include "values/truthy.hpp"

namespace orv::binding {

namespace {

// The host's own objects: commands, reply types and results pass through untouched, and the
// queue is a Python list the callback receives itself and finds emptied afterwards.
struct PyWebHost {
    using Object = py::object;
    using Result = py::object;
    using Callback = py::object;
    using Queue = py::list;
    // The GIL guards the list: its methods are called with it held.
    struct QueueLock {
        void lock() {}
        void unlock() {}
    };

    static void append(py::list& q, const py::object& cmd) { q.append(cmd); }
    static bool empty(const py::list& q) { return lengthOf(q) == 0; }
    // The host receives the list itself, and finds it emptied once its callback returned; a
    // failed batch stays in it.
    static py::object takeBatch(const py::list& q) { return q; }
    static void putBack(py::list&, const py::object&) {}
    static void batchSent(py::list& q) { methodOf(q, "clear")(); }
    // The core hands the host its commands here (a link's sendCmd), with the GIL held
    // already: the scope marks the call as one into Python. A cleared (None) callback raises
    // TypeError.
    static py::object call(const py::object& cb, const std::string& sn, const py::object& payload,
                           const py::object& rspType) {
        orv::binding::GilHeld gil;
        return callPythonWith(cb, textToPython(sn), payload, rspType);
    }
    static py::object queuedResult() {
        return retTypeToPython(RetType(RetCode::OK, std::nullopt, 0));
    }
    static std::string wholeNumber(const py::object& timeout) {
        py::str format("%d");
        const py::tuple args = py::make_tuple(timeout);
        // The time-out's own __index__ or __int__ runs.
        const py::object text =
            throughGate([&] { return PyUnicode_Format(format.ptr(), args.ptr()); });
        return text.cast<std::string>();
    }
    static py::object text(std::string s) { return textToPython(s); }
    static py::object noReply() { return enums::member(RspType::RSP_NONE); }
};

using PyWebConn = BasicWebConnection<PyWebHost>;

std::string exactText(py::handle value, const char* argument) {
    if (PyUnicode_CheckExact(value.ptr())) return value.cast<std::string>();
    throw py::type_error(std::string("_webConn() argument '") + argument + "' must be str, not " +
                         typeNameOf(value));
}

}  // namespace

// The callback is the host's (often a bound method of what keeps the service); the queue is
// a list, which the collector clears itself.
template <>
struct KeptBy<PyWebConn> : KeptByCore {
    static void members(const PyWebConn& c, MemberVisit& visit) {
        visit(c.webCallback());
        visit(c.batchCmdList());
    }
    static void clear(PyWebConn& c, Cleared& out) {
        py::object callback = c.webCallback();
        c.setWebCallback(py::none());
        out.member(callback);
    }
};

void registerWebConn(py::module_& m) {
    using Class = py::class_<PyWebConn>;
    Class cls(m, "_webConn", seenByCollector<Class>());
    cls.attr("__module__") = "orvcore.QEXCommService";
    cls.doc() = docs::comm::webConn;
    cls.def(py::init([](py::handle sn, py::object web_callback, py::handle web_client_id) {
                return PyWebConn(exactText(sn, "sn"), std::move(web_callback),
                                 exactText(web_client_id, "web_client_id"));
            }),
            py::arg("sn"), py::arg("web_callback"), py::arg("web_client_id"));
    cls.def_property_readonly(
        "sn", [](const PyWebConn& c) { return textToPython(c.sn()); }, docs::comm::webSn);
    cls.def_property_readonly(
        "web_client_id", [](const PyWebConn& c) { return textToPython(c.webClientId()); },
        docs::comm::webClientId);
    cls.def_property_readonly("web_callback", &PyWebConn::webCallback, docs::comm::webCallback);
    cls.def_property_readonly("_batch_cmd_list", &PyWebConn::batchCmdList);
    cls.def(
        "sendCmd",
        [](PyWebConn& c, const py::object& cmd, const py::object& rspType, py::handle apply) {
            return c.sendCmd(cmd, rspType, truthy(apply));
        },
        py::arg("cmd"), py::arg("rspType") = enums::member(RspType::RSP_NONE),
        py::arg("apply_sending") = true, docs::comm::webSendCmd);
    cls.def("set_web_callback", &PyWebConn::setWebCallback, py::arg("web_callback").none(true),
            docs::comm::webSetCallback);
    // Web hosts keep the service between requests as a pickle; the callback belongs to the
    // request that made it, so a restored connection has none until the host sets one. The
    // plain connection's state stays (sn, client id), the form stored pickles hold.
    bindPlainPickling(
        cls, "_webConn",
        [](const py::object& self) {
            const auto& c = self.cast<const PyWebConn&>();
            return py::make_tuple(textToPython(c.sn()), textToPython(c.webClientId()));
        },
        [](const py::tuple& saved) {
            if (PyTuple_GET_SIZE(saved.ptr()) != 2) {
                throw py::type_error("_webConn state must be (sn, client id)");
            }
            return PyWebConn(exactText(saved[0], "sn"), py::none(),
                             exactText(saved[1], "web_client_id"));
        },
        CorePartAlone::whenNothingOwn);
    py::options exact_doc;
    exact_doc.disable_function_signatures();
    cls.def("setConnTimeout", &PyWebConn::setConnTimeout, py::arg("timeout"),
            docs::comm::webSetConnTimeout);
}

}  // namespace orv::binding
