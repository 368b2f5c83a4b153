#pragma once

#include <pybind11/pybind11.h>

#include <memory>

#include "host_calls/python_call.hpp"
#include "orv/links/connection.hpp"
#include "orv/links/raw_channel_link.hpp"
#include "orv/links/rebootable_link.hpp"
#include "orv/pysem/kept_walk.hpp"
#include "orv/service/device_link.hpp"
#include "values/value_caster.hpp"

namespace py = pybind11;

namespace orv::binding {

// The one wrapper for a link that lives in Python and is not one of the library's own (a
// web connection, a test's fake, a Python subclass of a link): every operation is a call of
// its Python method by name. It serves both as a link of the core (the communication
// service stores it) and as a driver's connection. Each call takes the GIL, since the core
// calls links with the GIL released.
class PyLink : public DevConnection,
               public RebootableLink,
               public RawChannelLink,
               public DeviceLink,
               public KeepsHostObjects {
public:
    explicit PyLink(py::handle link);
    const py::object& pyObject() const { return handle_->object(); }

    // DevConnection (and the shared DeviceLink operations)
    bool initConnection() override;
    bool initConnection(bool reboot) override;
    Value getConnAvailable() override;
    void setConnTimeout(const Value& timeout) override;
    RetType sendCmd(const Value& cmd, RspType rspType, double user_delay) override;
    using DevConnection::sendCmd;
    bool closeConnection() override;

    // DeviceLink: without a pause (or for a web connection) the Python method's own
    // defaults apply.
    RetType send(const Value& cmd, RspType rsp, const SendOptions& options) override;
    RetType sendWithDefaults(const Value& cmd) override;
    bool initConnectionRebooting() override { return initConnection(true); }
    RawChannelLink& rawChannel() override { return *this; }
    bool isWeb() const override { return web_; }
    bool hasWebCallback() const override;
    Value object() const override { return Value(std::shared_ptr<ObjectHandle>(handle_)); }

    // RawChannelLink, through the TCP link's own names: `pureSendTcpCmd`, `pureRecvTcp` (its
    // text is taken back to bytes; its "TCP recv timeout" result is the time-out) and the
    // kept time-out `_TCPConn__TIMEOUT`. A link without them raises AttributeError.
    std::optional<RetType> pureSendTcpCmd(const Value& cmd) override;
    RawReceipt receiveRaw(std::size_t maxBytes) override;
    Value connTimeout() const override;

    void walkKept(KeptWalk& walk) const override { walk.handle(handle_); }

private:
    PythonMethod call(const char* name) const { return methodOf(pyObject(), name); }

    std::shared_ptr<PyObjectHandle> handle_;  // releases the object under the GIL
    bool web_;
};

// The Python object of a link held in a Value: the wrapped object of a PyLink, else the
// bound class of the C++ link.
py::object linkToPython(const Value& link);

}  // namespace orv::binding
