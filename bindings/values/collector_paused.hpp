#pragma once

#include <Python.h>

namespace orv::binding {

// Holds the host's cyclic collector off while a conversion makes a large tree of new objects,
// GIL held. What a conversion makes holds no cycle and nothing else is made meanwhile, so a
// collection run among them finds nothing; a table of a million dicts would otherwise be
// walked whole by each of the several full collections its making sets off. The collector
// is turned back on only if it was on: a host that turned it off keeps it off.
class CollectorPaused {
public:
    CollectorPaused() : wasOn_(PyGC_Disable() != 0) {}
    ~CollectorPaused() {
        if (wasOn_) PyGC_Enable();
    }
    CollectorPaused(const CollectorPaused&) = delete;
    CollectorPaused& operator=(const CollectorPaused&) = delete;

private:
    bool wasOn_;
};

}  // namespace orv::binding
