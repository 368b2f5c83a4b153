#pragma once

#include <pybind11/pybind11.h>

#include <utility>

#include "drivers/device_binding.hpp"
#include "orv/drivers/quarn/quarn.hpp"
#include "shared_types/ret_type_caster.hpp"
#include "values/value_caster.hpp"

namespace orv::binding {

// `_getICRFMode` as Python sees it: the _ICMode member, or the failed result itself in its
// place. `query` runs as an operation of `device` (without the GIL), since it may ask the
// instrument.
template <class Query>
pybind11::object icModeObject(const Device& device, Query&& query) {
    const ::orv::drivers::quarn::IcModeResult result =
        device::asOperation(device, std::forward<Query>(query));
    return result.ok() ? pybind11::cast(result.mode) : pybind11::cast(*result.failure);
}

}  // namespace orv::binding
