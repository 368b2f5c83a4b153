#pragma once

#include <pybind11/pybind11.h>

#include <memory>

#include "orv/service/core_service.hpp"

namespace py = pybind11;

// The parts of ORVCoreService that are about Python objects: calling driver operations by
// attribute name, serialisation with the host's pickling, and the teardown at collection.
namespace orv::binding::service {

void bindDispatch(py::class_<CoreService, std::shared_ptr<CoreService>>& cls);
void bindSerialisation(py::class_<CoreService, std::shared_ptr<CoreService>>& cls);
void bindTeardown(py::class_<CoreService, std::shared_ptr<CoreService>>& cls);

}  // namespace orv::binding::service
