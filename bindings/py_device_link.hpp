#pragma once

#include <pybind11/pybind11.h>

#include <memory>

#include "orv/service/device_link.hpp"
#include "value_caster.hpp"

namespace py = pybind11;

namespace orv::binding {

// A connection that lives in Python (a web connection, a bound link, a test's fake), reached
// through its Python methods. Every call takes the GIL itself, so the core may call it with
// the GIL released.
class PyDeviceLink : public DeviceLink {
public:
    explicit PyDeviceLink(py::handle connection);

    RetType send(const Value& cmd, RspType rsp, const SendOptions& options) override;
    RetType sendWithDefaults(const Value& cmd) override;
    bool initConnection() override;
    bool initConnectionRebooting() override;
    bool closeConnection() override;
    Value getConnAvailable() override;
    void setConnTimeout(const Value& timeout) override;
    bool isWeb() const override { return web_; }
    bool hasWebCallback() const override;
    Value object() const override { return Value(std::shared_ptr<ObjectHandle>(handle_)); }

private:
    py::object call(const char* name) const;

    std::shared_ptr<PyObjectHandle> handle_;  // releases the object under the GIL
    bool web_;
};

// None gives no link.
std::shared_ptr<DeviceLink> deviceLinkFromPython(py::handle connection);
py::object deviceLinkToPython(const std::shared_ptr<DeviceLink>& link);

// A result handed back by Python code the core relies on; TypeError when it is no RetType.
RetType retTypeFrom(const py::handle& result, const char* what);

}  // namespace orv::binding
