#pragma once

#include <pybind11/pybind11.h>

#include <memory>

#include "host_calls/python_call.hpp"
#include "orv/pysem/kept_walk.hpp"
#include "orv/service/comm_port.hpp"
#include "orv/service/core_service.hpp"
#include "values/value_caster.hpp"

namespace py = pybind11;

namespace orv::binding {

// A communication service that lives in Python, reached through its methods by name, so an
// operation it lacks fails with the host's own AttributeError.
class PyCommPort : public CommPort, public KeepsHostObjects {
public:
    explicit PyCommPort(py::object service);

    RetType scanDevices(ScanMode mode, const Value& interface) override;
    RetType connectDevice(const Value& sn, const Value& address, const Value& interface) override;
    std::shared_ptr<DeviceLink> getDeviceConn(const Value& sn) override;
    Value getDeviceInterface(const Value& sn) override;
    std::shared_ptr<DeviceLink> initDeviceConn(const Value& sn) override;

    // The result object of the last scan, so the caller gets that very object back.
    py::object takeLastScan();

    void walkKept(KeptWalk& walk) const override {
        walk.handle(handle_);
        walk.handle(lastScan_);
    }

private:
    PythonMethod call(const char* name) const { return methodOf(handle_->object(), name); }

    std::shared_ptr<PyObjectHandle> handle_;
    std::shared_ptr<PyObjectHandle> lastScan_;
};

// The facade wired to the names its Python module imported (QEXCommService,
// QEXWebCommService, QEXLogging, getDevClassInfo), looked up when they are needed.
ServiceHooks pythonServiceHooks();

}  // namespace orv::binding
