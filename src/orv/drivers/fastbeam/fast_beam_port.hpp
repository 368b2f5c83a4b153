#pragma once

#include <optional>
#include <string_view>

#include "orv/base/ret_type.hpp"
#include "orv/pysem/value.hpp"

namespace orv::drivers::fastbeam {

// What the fast-beam controller needs of the driver it is mixed into: the fast-beam
// command-table entries called by name, the driver's reboot, and a place to record the
// external-control state it last saw. A C++ driver and a host-language driver each supply
// one, so both run the same procedures.
class FastBeamPort {
public:
    virtual ~FastBeamPort() = default;
    virtual RetType callEntry(std::string_view name, const Value& arg,
                              std::optional<double> user_delay) = 0;
    virtual RetType reboot() = 0;
    virtual void recordExternalControl(bool enabled) = 0;
};

}  // namespace orv::drivers::fastbeam
