#include "support/library_set_up.hpp"

#include "orv/base/curl_transfer.hpp"
#include "orv/pysem/errors.hpp"
#include "orv/update/digests.hpp"

namespace orv::binding {

// Made later, on whichever thread asks first, a set-up keeps a fork from another thread
// waiting for it; made here, none is in progress when a Python thread forks (os.fork waits
// for an import to end). One that fails is made again, and its failure reported, by the first
// use.
void setUpLibraries() {
    try {
        curl::initOnce();
        update::setUpDigests();
    } catch (const OSError&) {
    }
}

}  // namespace orv::binding
