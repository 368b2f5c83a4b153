#include <pybind11/pybind11.h>

#include "host_calls/error_translations.hpp"
#include "host_calls/host_modules_bridge.hpp"
#include "host_calls/python_call.hpp"
#include "host_calls/python_error.hpp"
#include "host_calls/python_work.hpp"
#include "host_calls/stop_bridge.hpp"
#include "logging/console_bridge.hpp"
#include "logging/log_sink.hpp"
#include "objects/kept_objects.hpp"
#include "objects/native_part.hpp"
#include "objects/pickle_protocols.hpp"
#include "register.hpp"
#include "shared_types/py_enums.hpp"
#include "shared_types/ret_type_caster.hpp"
#include "support/gil.hpp"
#include "support/library_set_up.hpp"
#include "support/uninterrupted_set_up.hpp"
#include "values/recursion_limit.hpp"

namespace py = pybind11;

namespace {

void registerModule(py::module_& m) {
    m.doc() = "orvcore native core";
    orv::binding::setAttrOf(m, "__version__", py::cast(ORV_VERSION));
    const orv::binding::RegisteredClasses registered_elsewhere = orv::binding::registeredClasses();
    orv::binding::parkThreadsEndedAtExit();
    orv::binding::setUpLibraries();
    orv::binding::registerErrorTranslations(m);
    orv::binding::followRecursionLimit();
    orv::binding::python_work::install();
    orv::binding::installStopBridge(m);
    orv::binding::enums::registerAll(m);
    orv::binding::installPythonLogSink(m);
    orv::binding::installPythonConsole(m);
    orv::binding::installHostModuleLoader(m);
    orv::binding::registerRetType(m);
    orv::binding::registerVersion(m);
    orv::binding::registerUtils(m);
    orv::binding::registerRecords(m);
    orv::binding::registerTesting(m);
    orv::binding::registerScanners(m);  // DevScanner before the scanners built on it
    orv::binding::registerLinks(m);     // DevConnection before the links built on it
    orv::binding::registerUsb(m);
    orv::binding::registerSerial(m);
    orv::binding::registerCommService(m);
    orv::binding::registerLogging(m);
    orv::binding::registerDevice(m);
    orv::binding::registerService(m);
    orv::binding::registerDb(m);
    orv::binding::registerTables(m);
    orv::binding::registerQexdevConstants(m);
    orv::binding::registerDfu(m);
    orv::binding::registerUpdateTransfer(m);
    orv::binding::registerDfuFlow(m);
    orv::binding::registerFpga(m);
    // Last: driver families offer the table managers' operations as their own.
    orv::binding::registerDriverKit(m);
    // After every class is registered: the rules cover all of them.
    const std::vector<PyTypeObject*> own = orv::binding::classesAddedSince(registered_elsewhere);
    orv::binding::reduceAsProtocolTwo(own);
    orv::binding::refuseUnmadeObjects(own);
    orv::binding::refuseNoneAsSelf(own);
    orv::binding::letCollectorSee(own);
    orv::binding::letKeptStopWin();  // last: the first translation tried
}

}  // namespace

// The set-up runs to its end whatever signal comes meanwhile (see uninterrupted_set_up.hpp);
// what stops it (a signal's handler run before it starts, the exception a host's import hook
// raises) and what the Python code it runs raises leave as the Python errors they are:
// pybind11 makes them the cause of an ImportError, which the package unwraps for a stop.
PYBIND11_MODULE(_orvcore, m) {
    try {
        orv::binding::runUninterrupted([&m] { registerModule(m); });
    } catch (const orv::StopRequest& stop) {
        orv::binding::raiseStop(stop);
        throw py::error_already_set();
    } catch (const orv::binding::PythonError& error) {
        error.restore();
        throw py::error_already_set();
    }
}
