#include <cxxabi.h>

#include <chrono>
#include <cmath>

#include "host_calls/python_call.hpp"
#include "orv/db/db_queryer.hpp"
#include "orv/pysem/errors.hpp"
#include "register.hpp"
#include "support/gil.hpp"
#include "tables/tables_docs.hpp"
#include "values/json_to_python.hpp"
#include "values/py_text.hpp"
#include "values/value_caster.hpp"

namespace orv::binding {

namespace {

// queryDB made straight into Python objects: the transfer without the GIL, the decoding with
// it, by the call's deadline, as json.loads would decode the reply.
py::object queryToPython(db::DBQueryer& queryer, const Value& payload, const Value& queryCmd) {
    std::optional<db::DBQueryer::Arrival> arrival;
    try {
        {
            const GilReleased released;
            arrival = queryer.post(payload, queryCmd);
        }
        return jsonBytesToPython(arrival->body, arrival->deadline);
    } catch (const PythonError& e) {
        // Its text is taken here, once the levels of a reply nested too deep are left: taken
        // where it was raised, str() itself would meet the recursion limit.
        try {
            return throughGate([&] { return PyObject_Str(e.value().ptr()); });
        } catch (const PythonError&) {
            return textToPython(e.what());
        }
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (...) {
        return textToPython(db::DBQueryer::failureText(arrival));
    }
}

}  // namespace

void registerDb(py::module_& m) {
    using db::DBQueryer;
    py::class_<DBQueryer, std::shared_ptr<DBQueryer>> cls(m, "DBQueryer", py::dynamic_attr(),
                                                          docs::tables::dbQueryer);
    cls.attr("__module__") = db::kQueryerModule;
    cls.def(py::init<const Value&>(), py::arg("table_name"))
        .def("queryDB", &queryToPython, py::arg("payload"), py::arg("queryCmd") = "getData",
             docs::tables::queryDB)
        .def("uploadDB", &DBQueryer::uploadDB, py::arg("payload"),
             py::call_guard<orv::binding::GilReleased>(), docs::tables::uploadDB);

    py::module_ testing = m.attr("testing");
    testing.def(
        "set_db_request_timeout",
        [](double seconds) {
            if (!(seconds > 0) || !std::isfinite(seconds)) {
                throw ValueError("the time-out must be a positive number of seconds");
            }
            DBQueryer::setRequestTimeout(
                std::chrono::milliseconds(static_cast<std::int64_t>(std::ceil(seconds * 1000))));
        },
        py::arg("seconds"),
        "Bounds every table-database request (10 s unless a test shortens it).");
}

}  // namespace orv::binding
