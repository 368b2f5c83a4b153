#include "orv/base/host_modules.hpp"

#include <memory>
#include <mutex>

#include "orv/fork/fork_safe_mutex.hpp"
#include "orv/fork/on_first_use.hpp"

namespace orv::host_modules {

namespace {

ForkSafeMutex& loaderMutex() {
    static constinit OnFirstUse<ForkSafeMutex> m;
    return *m;
}

std::shared_ptr<const Loader>& installed() {
    static constinit OnFirstUse<std::shared_ptr<const Loader>> loader;
    return *loader;
}

}  // namespace

void setLoader(Loader loader) {
    std::lock_guard lock(loaderMutex());
    installed() = loader ? std::make_shared<const Loader>(std::move(loader)) : nullptr;
}

void require(const std::string& name) {
    std::shared_ptr<const Loader> loader;
    {
        std::lock_guard lock(loaderMutex());
        loader = installed();
    }
    // Called outside the lock: a host import may run arbitrary code, including another load.
    if (loader) (*loader)(name);
}

}  // namespace orv::host_modules
