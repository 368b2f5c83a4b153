#pragma once

#include <functional>
#include <string>

// Optional libraries of the host (the array and plotting libraries of a Python interpreter)
// that some operations require by name. A host installs a loader; C++ programs have none, so
// every module counts as present there.
namespace orv::host_modules {

// Loads the module `name`; throws ModuleNotFoundError when it is absent. Any other failure of
// the load is the host's own error and passes through.
using Loader = std::function<void(const std::string& name)>;

// nullptr removes the loader.
void setLoader(Loader loader);

// Loads `name` through the installed loader; without one it does nothing.
void require(const std::string& name);

}  // namespace orv::host_modules
