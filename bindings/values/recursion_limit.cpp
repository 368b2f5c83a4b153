#include "values/recursion_limit.hpp"

#include <atomic>

#include "host_calls/python_call.hpp"
#include "orv/pysem/nesting.hpp"
#include "support/gil.hpp"
#include "support/python_lifetime.hpp"

namespace orv::binding {

namespace {

// The limit last read with the GIL held: a read on a thread without it (a reply parsed on a
// link's own thread) goes by the limit the application last had.
std::atomic<int> lastLimit{pysem::kDeepestValue};

int currentLimit() {
    if (Py_IsInitialized() && !pythonFinalizing() && holdsGil()) {
        lastLimit.store(Py_GetRecursionLimit(), std::memory_order_relaxed);
    }
    return lastLimit.load(std::memory_order_relaxed);
}

}  // namespace

void followRecursionLimit() {
    currentLimit();
    pysem::setDeepestValueSource(&currentLimit);
}

NestedLevel::NestedLevel(const char* where) {
    if (Py_EnterRecursiveCall(where) != 0) throwPythonError();
    if (!pysem::stackRoomLeft()) {
        Py_LeaveRecursiveCall();
        PyErr_Format(PyExc_RecursionError, "maximum recursion depth exceeded%s", where);
        throwPythonError();
    }
}

}  // namespace orv::binding
