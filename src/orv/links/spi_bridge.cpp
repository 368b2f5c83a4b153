/*
 * Keeps one process-wide loader in a slot made at first use, and runs it anew for each load.
 */
#include "orv/links/spi_bridge.hpp"

#include <mutex>
#include <utility>

#include "orv/fork/fork_safe_mutex.hpp"
#include "orv/fork/on_first_use.hpp"

namespace orv::spi {

namespace {

struct LoaderSlot {
    ForkSafeMutex mutex;
    Loader loader;
};

LoaderSlot& slot() {
    static constinit OnFirstUse<LoaderSlot> s;
    return *s;
}

}  // namespace

std::shared_ptr<Library> loadLibrary() {
    Loader loader;
    {
        // The lock covers only the copy; the loader runs outside it, so a slow load cannot block
        // setLoader().
        std::lock_guard lock(slot().mutex);
        loader = slot().loader;
    }
    if (!loader) throw LibraryNotFound("No module named 'ft4222'");
    return loader();
}

void setLoader(Loader loader) {
    std::lock_guard lock(slot().mutex);
    slot().loader = std::move(loader);
}

}  // namespace orv::spi
