#pragma once

#include <memory>

#include "orv/links/spi_bridge.hpp"

namespace orv::binding {

// Loads the bridge's host package "ft4222" by name and serves the core's bridge interface
// from it. The package absent (ModuleNotFoundError for "ft4222" itself) is LibraryNotFound;
// any other import failure is the package's own Python exception.
std::shared_ptr<spi::Library> loadFt4222();

}  // namespace orv::binding
