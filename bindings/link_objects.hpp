#pragma once

#include <pybind11/pybind11.h>

#include <memory>

#include "orv/links/connection.hpp"
#include "orv/links/rebootable_link.hpp"
#include "value_caster.hpp"

namespace py = pybind11;

namespace orv::binding {

// A Python object with the link operations, standing in as a link of the core (tests use it
// for fake links). Each call takes the GIL: the service calls links with the GIL released.
class PyLink : public DevConnection, public RebootableLink {
public:
    explicit PyLink(py::object link);
    const py::object& object() const { return link_->object(); }

    bool initConnection() override;
    bool initConnection(bool reboot) override;
    Value getConnAvailable() override;
    void setConnTimeout(const Value& timeout) override;
    RetType sendCmd(const Value& cmd, RspType rspType, double user_delay) override;
    bool closeConnection() override;

private:
    std::shared_ptr<PyObjectHandle> link_;
};

// The Python object of a link held in a Value: the wrapped object of a PyLink, else the
// bound class of the C++ link.
py::object linkToPython(const Value& link);

}  // namespace orv::binding
