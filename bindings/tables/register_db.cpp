#include <chrono>
#include <cmath>

#include "orv/db/db_queryer.hpp"
#include "orv/pysem/errors.hpp"
#include "register.hpp"
#include "support/gil.hpp"
#include "tables/tables_docs.hpp"
#include "values/value_caster.hpp"

namespace orv::binding {

void registerDb(py::module_& m) {
    using db::DBQueryer;
    py::class_<DBQueryer, std::shared_ptr<DBQueryer>> cls(m, "DBQueryer", py::dynamic_attr(),
                                                          docs::tables::dbQueryer);
    cls.attr("__module__") = db::kQueryerModule;
    cls.def(py::init<const Value&>(), py::arg("table_name"))
        .def("queryDB", py::overload_cast<const Value&, const Value&>(&DBQueryer::queryDB),
             py::arg("payload"), py::arg("queryCmd") = "getData",
             py::call_guard<orv::binding::GilReleased>(), docs::tables::queryDB)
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
