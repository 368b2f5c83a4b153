#pragma once

#include <string_view>
#include <variant>

#include "orv/base/ret_type.hpp"
#include "orv/pysem/value.hpp"

namespace orv {

class Device;

// Some operations are called "on the driver object", so that a subclass's operation of the
// same name is the one that runs. A subclass written in a host language (a Python class
// derived from a bound driver) is out of reach of C++ virtual calls; the binding installs
// one of these on each driver object whose class is such a subclass, and the call sites ask
// it first. A driver built from C++ classes has none, so its calls stay on the C++ path.
class HostOverrides {
public:
    virtual ~HostOverrides() = default;
    // Whether the object's class replaces `name` with an operation of its own.
    virtual bool replaces(Device& device, std::string_view name) = 0;
    // Calls the object's own `name`; its result as a RetType (the host's error when it is
    // none), or as a plain value.
    virtual RetType callResult(Device& device, std::string_view name, const ValueList& args,
                               const Dict& kwargs) = 0;
    virtual Value callValue(Device& device, std::string_view name, const ValueList& args,
                            const Dict& kwargs) = 0;
    // For an operation that answers a plain value, or a result object in its place when it
    // fails: the result when it answered one, else the value.
    virtual std::variant<Value, RetType> callValueOrResult(Device& device, std::string_view name,
                                                           const ValueList& args,
                                                           const Dict& kwargs) = 0;
};

}  // namespace orv
