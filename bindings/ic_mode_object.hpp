#pragma once

#include <pybind11/pybind11.h>

#include "orv/drivers/quarn/quarn.hpp"
#include "ret_type_caster.hpp"
#include "value_caster.hpp"

namespace orv::binding {

// `_getICRFMode` as Python sees it: the _ICMode member, or the failed result itself in its
// place. `query` runs without the GIL, since it may ask the instrument.
template <class Query>
pybind11::object icModeObject(Query&& query) {
    ::orv::drivers::quarn::IcModeResult result;
    {
        pybind11::gil_scoped_release release;
        result = query();
    }
    return result.ok() ? pybind11::cast(result.mode) : pybind11::cast(*result.failure);
}

}  // namespace orv::binding
