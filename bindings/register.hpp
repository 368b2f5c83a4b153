#pragma once

#include <pybind11/pybind11.h>

namespace py = pybind11;

// One registration function per area of the Python API; module.cpp calls them in order.
namespace orv::binding {

void registerVersion(py::module_& m);
void registerUtils(py::module_& m);
void registerRecords(py::module_& m);
void registerTesting(py::module_& m);
void registerUsb(py::module_& m);
void registerSerial(py::module_& m);
void registerScanners(py::module_& m);
// DevConnection, the TCP and the web links; calls registerWebConn.
void registerLinks(py::module_& m);
void registerWebConn(py::module_& m);
void registerCommService(py::module_& m);  // after registerTesting: adds a test seam
void registerLogging(py::module_& m);
void registerDevice(py::module_& m);
// The driver families' modules (bindings/drivers/<family>/, found by CMake) and their kit.
void registerDriverKit(py::module_& m);
void registerService(py::module_& m);
void registerDb(py::module_& m);
void registerTables(py::module_& m);
void registerQexdevConstants(py::module_& m);
void registerDfu(py::module_& m);             // after registerTesting: adds download seams
void registerUpdateTransfer(py::module_& m);  // after registerTesting: adds test seams
void registerDfuFlow(py::module_& m);         // after registerDfu
void registerFpga(py::module_& m);

// Called by bindings/drivers/<family>/extension.cpp, in the order given there.
void registerLobeShapes(py::module_& m);
void registerLobeTableKeeper(py::module_& m);
void registerRapidSteerer(py::module_& m);
void registerPhaseSynth(py::module_& m);

}  // namespace orv::binding
